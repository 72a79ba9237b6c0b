// SPDX-License-Identifier: GPL-2.0-or-later
// An import with -o reloads the tiles of our user that show the file it
// replaced, however their command lines name it, and no other process: not a
// tile of another file or of another user, not a script that looks like one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/another_user.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
namespace fs = std::filesystem;

namespace {

const std::string two_cards = card("Ann", "1980-01-02") + card("Bob", "1990-05-06");
const std::string summary_two = "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped\n";

class tile_reload : public testing::Test {
protected:
    void SetUp() override
    {
        out = t.dir().write_file("data/out", "1.1.2000 Old\n").string();
        input = t.dir().write_file("cards/two.vcf", two_cards).string();
    }

    tiles t;
    std::string out;
    std::string input;
};

TEST_F(tile_reload, tiles_that_show_the_file_reload_it_however_they_name_it)
{
    fs::create_symlink(out, t.dir().file("link"));
    child_process &absolute = t.start({"-f", out});
    child_process &relative = t.start({"-tbfout"}, t.dir().file("data"));
    child_process &linked = t.start({"stray", "--fi=" + t.dir().file("link").string()});
    child_process &last_counts =
        t.start({"-f", t.dir().write_file("other", "2.2.2000 X\n").string(), "-f", out});

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 4 tile(s)\n");
    for (child_process *tile : {&absolute, &relative, &linked, &last_counts}) {
        EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"))
            << tile->stdout_bytes();
        EXPECT_EQ(tile->stderr_bytes(), "Caught SIGHUP. Reloading datafile...\n");
    }
}

TEST_F(tile_reload, other_files_other_users_and_lookalikes_are_left_alone)
{
    child_process &ours = t.start({"-f", out});
    const std::string other = t.dir().write_file("data/other", "1.1.2000 Old\n").string();
    child_process &other_file = t.start({"--file", other, "--", "-f", out});

    // A script called tarnel, asked for the file: its program is the shell.
    // It waits on a pipe that nobody writes, and SIGHUP would end it.
    const fs::path script = t.dir().write_file("bin/tarnel", "#!/bin/sh\nread line < \"$0.pipe\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(mkfifo((script.string() + ".pipe").c_str(), 0600), 0);
    child_process &lookalike = t.start_program(program_options(script, {"-f", out}, t.dir().path()));
    child_process &shell = t.start_program(program_options(
        "/bin/sh", {"-c", "tarnel -f " + out + "; read l < " + script.string() + ".pipe"}, t.dir().path()));

    // A tile of nobody's, of the same file, from a copy of tarnel nobody may
    // run. Only root can start one; anyone else's tile would be ours.
    std::unique_ptr<program_copy_for_others> copy;
    child_process *nobody = nullptr;
    if (geteuid() == 0) {
        copy = std::make_unique<program_copy_for_others>(TARNEL_BINARY);
        program_options options(TARNEL_BINARY, {"-f", out}, t.dir().path());
        run_as_nobody(options, *copy, t.dir().path());
        nobody = &t.start_program(options);
        ASSERT_TRUE(nobody->wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\n"))
            << nobody->stderr_bytes();
    }

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    // The count is of the signals sent: the one tile of ours.
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 1 tile(s)\n");
    EXPECT_TRUE(ours.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));

    EXPECT_EQ(other_file.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(other_file.stderr_bytes(), "");
    EXPECT_TRUE(lookalike.running());
    EXPECT_TRUE(shell.running());
    if (nobody) {
        EXPECT_EQ(nobody->stdout_bytes(), "Loaded 1 birthdays\n");
        EXPECT_EQ(nobody->stderr_bytes(), "");
    } else {
        GTEST_LOG_(INFO) << "not root: no tile of another user was started";
    }
}

TEST_F(tile_reload, no_reload_leaves_every_tile_alone)
{
    child_process &tile = t.start({"-f", out});
    for (const char *option : {"-n", "--no-reload", "--no"}) {
        SCOPED_TRACE(option);
        const finished_run run = t.import({option, "-o", out, input});
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.err, summary_two);
    }
    // Standard output, and a failed import, reload nothing either.
    const finished_run to_stdout = t.import({input});
    EXPECT_EQ(to_stdout.err, summary_two);
    const finished_run failed = t.import({"-o", out, t.dir().file("missing.vcf").string()});
    EXPECT_EQ(failed.status, exited(1));
    EXPECT_EQ(failed.err.find("reloaded"), std::string::npos) << failed.err;
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(tile.stderr_bytes(), "");
}

}  // namespace
