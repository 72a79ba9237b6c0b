// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify's options as read: the values they give and their defaults.
// The usage errors' exact lines are checked on the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/command_line.h"

namespace {

// Runs the option parser on argument lists written as plain strings and compares the command and
// options it returns. Tests pass only what follows the program name, since read puts that in front
// itself, before taking any pointers, as the insertion may move the strings.
notify_command_line read(std::vector<std::string> args)
{
    args.insert(args.begin(), "tarnel-notify");
    std::vector<char *> argv;
    // Taken by reference, as pointers into a loop copy would dangle by the time the parser reads
    // them.
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // The closing null is not counted in argc, which comes from args.
    argv.push_back(nullptr);
    return read_notify_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(notify_command_line, defaults)
{
    const notify_command_line line = read({});
    ASSERT_EQ(line.command, notify_command::run);
    EXPECT_FALSE(line.options.data_path);
    EXPECT_EQ(line.options.notice_minute, 9 * 60);
    EXPECT_EQ(line.options.leads, (std::vector<int>{0, 1, 7}));
    EXPECT_EQ(line.options.mode, notify_mode::keep_running);
}

TEST(notify_command_line, values)
{
    // The leads come back sorted, with 07 read as 7.
    const notify_command_line line =
        read({"--file", "/x/data", "-a", "23:59", "--days", "30,0,365,07", "-1"});
    ASSERT_EQ(line.command, notify_command::run) << line.error;
    EXPECT_EQ(line.options.data_path, "/x/data");
    EXPECT_EQ(line.options.notice_minute, 23 * 60 + 59);
    EXPECT_EQ(line.options.leads, (std::vector<int>{0, 7, 30, 365}));
    EXPECT_EQ(line.options.mode, notify_mode::once);
    // 00:00 is minute 0, the low end of the day, as 23:59 is 1439, the high end.
    EXPECT_EQ(read({"--at=00:00", "-p"}).options.notice_minute, 0);
    EXPECT_EQ(read({"-p"}).options.mode, notify_mode::print);
    // The last of an option given twice counts.
    EXPECT_EQ(read({"-d", "1", "-d", "2"}).options.leads, std::vector<int>{2});
}

TEST(notify_command_line, help_and_version_come_first_to_be_asked)
{
    EXPECT_EQ(read({"-h", "-x"}).command, notify_command::help);
    EXPECT_EQ(read({"--version"}).command, notify_command::version);
    EXPECT_EQ(read({"-x", "-h"}).command, notify_command::usage_error);
}

}  // namespace
