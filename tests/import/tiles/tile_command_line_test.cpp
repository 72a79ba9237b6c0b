// SPDX-License-Identifier: GPL-2.0-or-later
// The data file of a running tile, told from its command line: one table of
// argument vectors goes to the importer's reading and to tarnel's own
// read_command_line, run in a child on a private server, and both must name
// the same file, or both say that tarnel would not have gone on to run.
#include "import/tiles/tile_command_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "core/command_line.h"
#include "harness/temp_dir.h"
#include "harness/xvfb_server.h"

namespace {

struct tile_case {
    std::vector<std::string> args;    // after argv[0]; "@D" stands for the server's display name
    std::optional<std::string> file;  // as tarnel keeps it; "~" for the default, none when tarnel ends
    bool posixly_correct = false;
};

const std::string long_path = [] {
    std::string path;
    for (int i = 0; i < 511; ++i)
        path += "./";
    return path;  // 1022 bytes
}();

// Files a, b and one named "--file" exist in the folder the cases run in.
const std::vector<tile_case> cases = {
    {{}, "~"},
    {{"-f", "a"}, "a"},
    {{"-fa"}, "a"},
    {{"--file", "a"}, "a"},
    {{"--file=a"}, "a"},
    {{"--fi", "a"}, "a"},
    {{"--fil=a"}, "a"},
    {{"-f", "a", "-f", "b"}, "b"},
    {{"--file=a", "-fb", "--fi", "a"}, "a"},
    {{"-tbfa"}, "a"},
    {{"-tbf", "b"}, "b"},
    {{"-bt", "--file", "b", "stray", "-f", "a"}, "a"},
    {{"stray", "-fa"}, "a"},
    {{"-", "-fb"}, "b"},
    {{"--", "-fa"}, "~"},
    {{"-fa", "--", "-fb"}, "a"},
    {{"-f", "--file"}, "--file"},
    {{"-B", "-fb"}, "~"},
    {{"-B", "-fb", "-fa"}, "a"},
    {{"--bgcolor", "--file=b"}, "~"},
    {{"-H", "red", "--hicolor=blue", "--backlight", "--file", "b"}, "b"},
    {{"--fo", "-f", "-fa"}, "a"},
    {{"--t", "--ba", "-fa"}, "a"},
    {{"-d", "@D", "-fa"}, "a"},
    {{"-d@D", "-fb"}, "b"},
    {{"--display=@D", "--file", "a", "-d", "@D"}, "a"},
    {{"--di", "@D"}, "~"},
    {{"-f", long_path + "a"}, long_path + "a"},
    {{"stray", "-fa"}, "~", true},
    {{"-fb", "stray", "-fa"}, "b", true},
    // What ends tarnel before it runs.
    {{"--f", "a"}, std::nullopt},
    {{"--b", "-fa"}, std::nullopt},
    {{"--h"}, std::nullopt},
    {{"--he"}, std::nullopt},
    {{"-fa", "-v"}, std::nullopt},
    {{"-h", "-fa"}, std::nullopt},
    {{"-fa", "-x"}, std::nullopt},
    {{"--bogus", "-fa"}, std::nullopt},
    {{"--text=1", "-fa"}, std::nullopt},
    {{"-fa", "--file"}, std::nullopt},
    {{"-f"}, std::nullopt},
    {{"-f", ""}, std::nullopt},
    {{"-f", long_path + "/a"}, std::nullopt},
};

std::vector<std::string> with_display(const tile_case &c, const std::string &display)
{
    std::vector<std::string> args{"tarnel"};
    for (std::string arg : c.args) {
        if (const auto at = arg.find("@D"); at != std::string::npos)
            arg.replace(at, 2, display);
        args.push_back(arg);
    }
    return args;
}

// tarnel's own reading, in a child that may end on the spot: the data file it
// settles on, or none when it ends.
std::optional<std::string> tarnel_choice(std::vector<std::string> args, bool posixly_correct,
                                         const std::string &display)
{
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DISPLAY", display.c_str(), 1);
        if (posixly_correct)
            setenv("POSIXLY_CORRECT", "1", 1);
        else
            unsetenv("POSIXLY_CORRECT");
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        optind = 0;  // as in a fresh process, whatever the test parsed before
        read_command_line(static_cast<int>(args.size()), argv.data());
        if (settings.data_path[0] == '\0')
            default_data_path();
        const std::string chosen = settings.data_path;
        if (write(result[1], chosen.data(), chosen.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(result[1]);
    std::string chosen;
    char buffer[4096];
    ssize_t got;
    bool wrote = false;
    while ((got = read(result[0], buffer, sizeof buffer)) > 0) {
        chosen.append(buffer, static_cast<std::size_t>(got));
        wrote = true;
    }
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return chosen;
}

std::string default_file()
{
    return std::string(getpwuid(geteuid())->pw_dir) + "/.tarnel/data";
}

TEST(tile_command_line, agrees_with_tarnels_own_reading)
{
    harness::xvfb_server server;
    harness::temp_dir dir;
    for (const char *name : {"a", "b", "--file"})
        dir.write_file(name, "1.1.2000 Ann\n");
    // The cases name their files from the folder; the test goes back afterwards.
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());

    for (const tile_case &c : cases) {
        const std::vector<std::string> args = with_display(c, server.display_name());
        std::string shown;
        for (const std::string &arg : args)
            shown += " '" + arg.substr(0, 40) + "'";
        SCOPED_TRACE(shown + (c.posixly_correct ? " with POSIXLY_CORRECT" : ""));

        const tile_data_choice ours = tile_data_choice_from(args, c.posixly_correct);
        const std::optional<std::string> expected =
            c.file == "~" ? std::optional<std::string>(default_file()) : c.file;
        EXPECT_EQ(tarnel_choice(args, c.posixly_correct, server.display_name()), expected)
            << "the table itself is wrong";
        EXPECT_EQ(ours.runs, expected.has_value());
        if (ours.runs) {
            EXPECT_EQ(ours.file.value_or(default_file()), *expected);
        }
    }
    std::filesystem::current_path(before);
}

// Values that only a running tarnel shows: a display tarnel would fail to
// open, so the table above cannot ask tarnel itself about it.
TEST(tile_command_line, a_value_that_looks_like_an_option_is_a_value)
{
    const tile_data_choice display = tile_data_choice_from({"tarnel", "-d", "-f", "a"}, false);
    EXPECT_TRUE(display.runs);
    EXPECT_EQ(display.file, std::nullopt);
    const tile_data_choice none = tile_data_choice_from({}, false);
    EXPECT_FALSE(none.runs);
}

}  // namespace
