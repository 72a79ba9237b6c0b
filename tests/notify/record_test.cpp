// SPDX-License-Identifier: GPL-2.0-or-later
// The record of given notices: written and read back, damaged lines reported
// as PATH:LINE, past occurrences dropped, replaced in one step keeping its
// mode, and the failures that leave it as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness/temp_dir.h"
#include "notify/record.h"

using harness::read_file;
using harness::temp_dir;

namespace {

// Checks reading and writing of the record against real files, each test in a temporary folder of
// its own. Most tests seed a file or write a set of notices, then compare the notices, the exact
// messages or the bytes left on disk. The day is passed to both calls and fixed here, so what
// counts as past does not depend on when the tests run. A write answers with its error message,
// empty on success; a read gives the notices together with its messages.
const calendar_date today{2027, 1, 10};

TEST(record, round_trip_of_every_kind_of_name)
{
    const temp_dir folder;
    const std::string path = folder.file("state/tarnel/notified").string();
    // The names are chosen to strain the line format: bytes that are not UTF-8, UTF-8, a literal
    // backslash followed by x41, control characters, and spaces at the ends that trimming would
    // lose. 365 is the longest lead accepted; 366 counts as damaged in a later test.
    const notice_record given = {
        {{2027, 1, 10}, 0, "Ada Lovelace"},
        {{2027, 1, 10}, 1, "Ada Lovelace"},
        {{2027, 1, 11}, 7, "G\xF6tz Gra\xDFl"},
        {{2027, 1, 12}, 7, "Zo\xC3\xAB"},
        {{2027, 1, 13}, 365, "back\\slash \\x41 and \"quotes\""},
        {{2027, 1, 14}, 7, "Tab\there\nline\r\x01\x7f"},
        {{2028, 2, 29}, 30, " spaces at both ends "},
    };
    ASSERT_EQ(write_record(path, given, today), "");
    const record_reading read = read_record(path, today);
    EXPECT_EQ(read.messages, std::vector<std::string>{});
    EXPECT_EQ(read.given, given);
    // One line per notice, whatever the name holds.
    const std::string text = read_file(path);
    // Seven notices give seven line feeds although one name holds a line feed itself, because that
    // one is written as \x0A.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_NE(text.find("2027-01-14 7 Tab\\x09here\\x0Aline\\x0D\\x01\\x7F\n"), std::string::npos);
    // The backslash has to be escaped as well: written bare, the name's own \x41 would look like
    // an escape and could come back as the letter A. Quotes need no escape.
    EXPECT_NE(text.find("2027-01-13 365 back\\x5Cslash \\x5Cx41 and \"quotes\"\n"), std::string::npos);
    // Made for its owner only, the folders too.
    EXPECT_EQ(std::filesystem::status(folder.file("state/tarnel")).permissions(),
              std::filesystem::perms(0700));
}

TEST(record, occurrences_are_dropped_a_year_after_their_date_on_reading_and_writing)
{
    const temp_dir folder;
    // The first two lines stand on either side of the limit. Seen from 2027-01-10, an occurrence
    // on 2026-01-10 is exactly a year old and stays, while 2026-01-09 is dropped. Dropping a past
    // line is not damage.
    const std::string path = folder
                                 .write_file("notified", "2026-01-09 0 Over A Year\n2026-01-10 0 A Year Ago\n"
                                                         "2027-01-09 0 Yesterday\n2027-01-10 0 Today\n"
                                                         "2028-01-09 7 Next Year\n")
                                 .string();
    const record_reading read = read_record(path, today);
    EXPECT_EQ(read.given, (notice_record{{{2026, 1, 10}, 0, "A Year Ago"},
                                         {{2027, 1, 9}, 0, "Yesterday"},
                                         {{2027, 1, 10}, 0, "Today"},
                                         {{2028, 1, 9}, 7, "Next Year"}}));
    // Writing prunes by the day it is given, not by the day of the reading. One day later, on
    // 2027-01-11, the entry of 2026-01-10 is past its year and goes, along with the one from 2025
    // added here.
    notice_record with_past = read.given;
    with_past.insert({{2025, 12, 31}, 0, "Old"});
    ASSERT_EQ(write_record(path, with_past, {2027, 1, 11}), "");
    EXPECT_EQ(read_file(path), "2027-01-09 0 Yesterday\n2027-01-10 0 Today\n2028-01-09 7 Next Year\n");
    // 29 February stays until the end of February a year later.
    EXPECT_TRUE(still_kept({2028, 2, 29}, {2029, 2, 28}));
    EXPECT_FALSE(still_kept({2028, 2, 29}, {2029, 3, 1}));
}

TEST(record, damaged_lines_are_reported_with_path_and_line_and_skipped)
{
    const temp_dir folder;
    const std::string long_name(2000, 'x');
    // Each line from 2 to 11 breaks one rule: an empty line, a month of one digit, a day the year
    // lacks, a lead above 365, a negative lead, an empty name, an unknown escape, an escape cut
    // short, a raw tab, and a name of 2000 bytes. The good lines around them show that reading
    // goes on after damage, and that the last line needs no line feed.
    const std::string path = folder
                                 .write_file("notified", "2027-01-10 0 Good One\n"
                                                         "\n"
                                                         "2027-1-10 0 Short Month\n"
                                                         "2027-02-29 0 Not In 2027\n"
                                                         "2027-01-10 366 Lead Too Far\n"
                                                         "2027-01-10 -1 Negative\n"
                                                         "2027-01-10 0 \n"
                                                         "2027-01-10 0 bad \\q escape\n"
                                                         "2027-01-10 0 cut \\x4\n"
                                                         "2027-01-10 0 tab\tinside\n"
                                                         "2027-01-10 0 " +
                                                             long_name +
                                                             "\n"
                                                             "2027-01-11 1 Good Two")
                                 .string();
    const record_reading read = read_record(path, today);
    EXPECT_EQ(read.given, (notice_record{{{2027, 1, 10}, 0, "Good One"}, {{2027, 1, 11}, 1, "Good Two"}}));
    std::vector<std::string> expected;
    // Ten damaged lines are just as many as are named one by one, so no closing count follows.
    for (int line = 2; line <= 11; ++line)
        expected.push_back("tarnel-notify: " + path + ":" + std::to_string(line) +
                           ": damaged line, skipped\n");
    EXPECT_EQ(read.messages, expected);
}

TEST(record, a_million_damaged_lines_are_ten_messages_and_a_count)
{
    // Both counts are what remains after the ten named lines: 1000000 - 10 = 999990, and 11 - 10 =
    // 1, which also checks the singular "line".
    const struct {
        std::size_t damaged;
        std::string count;
    } cases[] = {{1000000, "and 999990 more damaged lines"}, {11, "and 1 more damaged line"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.damaged);
        const temp_dir folder;
        const std::string path =
            folder.write_file("notified", std::string(c.damaged, '\n') + "2027-01-10 0 Good One\n").string();
        const record_reading read = read_record(path, today);
        EXPECT_EQ(read.given, (notice_record{{{2027, 1, 10}, 0, "Good One"}}));
        // Ten named lines and the count make eleven messages, so index 9 is the tenth line and
        // index 10 the count.
        ASSERT_EQ(read.messages.size(), 11u);
        EXPECT_EQ(read.messages[9], "tarnel-notify: " + path + ":10: damaged line, skipped\n");
        EXPECT_EQ(read.messages[10], "tarnel-notify: " + path + ": " + c.count + ", skipped\n");
    }
}

// A program killed while it wrote leaves its temporary file; the next write
// removes it, and only what is surely such a file.
TEST(record, a_temporary_left_by_a_killed_write_is_removed_by_the_next)
{
    const temp_dir folder;
    const auto two_hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    // Makes a half-written file and sets its time back two hours. The time has to be set after the
    // writing, which would make the file young again.
    const auto old = [&](const std::string &name) {
        const std::filesystem::path file = folder.write_file(name, "2027-01-10 0 Half Writ");
        std::filesystem::last_write_time(file, two_hours_ago);
    };
    // The only file here that meets every condition for removal: the hidden name with a
    // six-character ending, a regular file, old, and owned by the user running the test.
    old(".notified.Ab12Cd");
    old(".notified.Zz9");      // not a name of ours
    old(".notified.Ab12Cd~");  // nor this
    old("notified.Ab12Cd");
    // The name fits but the file is fresh, so it may belong to a write still going on and has to
    // stay.
    folder.write_file(".notified.Young1", "being written now");
    std::filesystem::create_symlink("notified.Ab12Cd", folder.file(".notified.Link12"));
    // The link itself is aged, not its target, hence AT_SYMLINK_NOFOLLOW. Being old and well
    // named, it can only be spared for being a link.
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.file(".notified.Link12").c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
    // Giving a file to another user takes root, so the case of a foreign owner is added, and
    // expected to survive, only then.
    const bool root = geteuid() == 0;
    if (root) {
        old(".notified.Other1");
        ASSERT_EQ(lchown(folder.file(".notified.Other1").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(write_record(folder.file("notified").string(), {{{2027, 1, 10}, 0, "Ada"}}, today), "");
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
        left.insert(entry.path().filename().string());
    // Everything made above except .notified.Ab12Cd, plus the record just written.
    std::set<std::string> expected{".notified.Zz9",    ".notified.Ab12Cd~", "notified.Ab12Cd",
                                   ".notified.Young1", ".notified.Link12",  "notified"};
    if (root)
        expected.insert(".notified.Other1");
    EXPECT_EQ(left, expected);
}

// Absence is a normal state, unlike a record that exists but cannot be read: the result is empty
// in both cases, but only the second gives a message.
TEST(record, a_missing_record_is_empty_without_a_word)
{
    const temp_dir folder;
    const record_reading read = read_record(folder.file("none").string(), today);
    EXPECT_TRUE(read.given.empty());
    EXPECT_TRUE(read.messages.empty());
}

TEST(record, an_unreadable_record_is_reported_and_empty)
{
    const temp_dir folder;
    // A folder in the record's place fails to read even for root, whom file permissions would not
    // stop.
    std::filesystem::create_directories(folder.file("notified"));
    const std::string path = folder.file("notified").string();
    const record_reading read = read_record(path, today);
    EXPECT_TRUE(read.given.empty());
    EXPECT_EQ(read.messages, std::vector<std::string>{"tarnel-notify: cannot read the record " + path +
                                                      ": Is a directory; taken as empty\n"});
    // A named pipe is no record either, and does not stop the reading.
    const std::string pipe = folder.file("pipe").string();
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_record(pipe, today).messages,
              std::vector<std::string>{"tarnel-notify: cannot read the record " + pipe +
                                       ": not a regular file; taken as empty\n"});
}

TEST(record, a_replaced_record_keeps_its_mode_and_its_place_behind_a_link)
{
    const temp_dir folder;
    const std::filesystem::path real = folder.write_file("kept/notified", "2027-01-10 0 Old\n");
    std::filesystem::permissions(real, std::filesystem::perms(0640));
    // Renaming a new file over the link's own path would replace the link and leave the real
    // record old. The checks below therefore look at both: the link is still a link, and its
    // target has the new content.
    std::filesystem::create_symlink(real, folder.file("link"));
    ASSERT_EQ(write_record(folder.file("link").string(), {{{2027, 1, 10}, 0, "New"}}, today), "");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link")));
    EXPECT_EQ(read_file(real), "2027-01-10 0 New\n");
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("kept")), {}), 1);
}

TEST(record, a_link_to_a_record_not_made_yet_leads_to_where_it_is_made)
{
    const temp_dir folder;
    std::filesystem::create_directories(folder.file("kept"));
    // The target is relative and does not exist yet. It has to be resolved from the folder the
    // link is in, not from the working directory, and the record made there without replacing the
    // link.
    std::filesystem::create_symlink("kept/notified", folder.file("link"));
    ASSERT_EQ(write_record(folder.file("link").string(), {{{2027, 1, 10}, 0, "New"}}, today), "");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link")));
    EXPECT_EQ(read_file(folder.file("kept/notified")), "2027-01-10 0 New\n");
}

TEST(record, a_record_that_cannot_be_written_is_reported_and_left_as_it_was)
{
    const temp_dir folder;
    // A plain file where the path needs a folder makes creating the folders fail, for root too.
    folder.write_file("state", "a file where a folder should be\n");
    const std::string below_a_file = folder.file("state/tarnel/notified").string();
    EXPECT_EQ(write_record(below_a_file, {{{2027, 1, 10}, 0, "Ada"}}, today),
              "tarnel-notify: cannot write the record " + below_a_file + ": Not a directory\n");
    EXPECT_EQ(read_file(folder.file("state")), "a file where a folder should be\n");

    // Here the folders exist and the record's own name is taken by a folder, so the write fails at
    // a different point.
    std::filesystem::create_directories(folder.file("folder/notified"));
    const std::string a_folder = folder.file("folder/notified").string();
    EXPECT_EQ(write_record(a_folder, {{{2027, 1, 10}, 0, "Ada"}}, today),
              "tarnel-notify: cannot write the record " + a_folder + ": Is a directory\n");
    // The one entry is the folder in the way; the failed write left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("folder")), {}), 1);
}

// HOME stays the same throughout while XDG_STATE_HOME goes from absolute to relative to unset. The
// last two have to give the same path below HOME, and record_path() has to read the environment
// anew at each call.
TEST(record, its_path_follows_xdg_state_home_else_home)
{
    setenv("XDG_STATE_HOME", "/state/home", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(record_path(), "/state/home/tarnel/notified");
    // A relative XDG_STATE_HOME is not to be used.
    setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(record_path(), "/home/someone/.local/state/tarnel/notified");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(record_path(), "/home/someone/.local/state/tarnel/notified");
}

}  // namespace
