// SPDX-License-Identifier: GPL-2.0-or-later
// A tile in a mount namespace of its own is asked about the files of its own
// world: a folder mounted over there holds another file at the same path, a
// link there leads where it leads for the tile, and its home is the one its
// own passwd file gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
namespace fs = std::filesystem;

namespace {

const std::string summary_two = "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped\n";

class tile_world : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why_not;
        unshare = private_mounts(t.dir(), why_not);
        if (unshare.empty())
            GTEST_SKIP() << "this machine gives no private mount table: " << why_not;
        out = t.dir().write_file("data/out", earlier_comment + "1.1.2000 Old\n").string();
        input = t.dir()
                    .write_file("cards/two.vcf", card("Ann", "1980-01-02") + card("Bob", "1990-05-06"))
                    .string();
    }

    // tarnel with these arguments from folder `cwd`, in a mount namespace of its
    // own where `setup` has run first (a shell command that sees $DATA, the data
    // folder, and $PASSWD, a passwd file of the test's); returns once it has
    // loaded its file. unshare and the shell become tarnel: one process id.
    child_process &start_apart(const std::string &setup, const fs::path &cwd,
                               const std::vector<std::string> &args)
    {
        std::vector<std::string> command = unshare;
        command.insert(command.end(),
                       {"/bin/sh", "-c", setup + " && cd \"$1\" && shift && exec \"$0\" \"$@\"",
                        TARNEL_BINARY, cwd.string()});
        command.insert(command.end(), args.begin(), args.end());
        program_options options("/usr/bin/unshare", command, t.dir().path());
        options.env = {{"DATA", t.dir().file("data").string()}, {"PASSWD", t.dir().file("passwd").string()}};
        child_process &tile = t.start_program(options);
        EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded ")) << tile.stderr_bytes();
        return tile;
    }

    tiles t;
    std::vector<std::string> unshare;
    std::string out;
    std::string input;
};

TEST_F(tile_world, each_tile_is_reloaded_only_for_the_file_it_reads_in_its_own_world)
{
    // Over the data folder, a tmpfs that only the tile sees, with its own file.
    const std::string hidden =
        "mount -t tmpfs tmpfs \"$DATA\" && printf '1.1.1 A\\n2.2.2 B\\n3.3.3 C\\n' > \"$DATA/out\"";
    fs::create_symlink(out, t.dir().file("link"));
    child_process &same_path = start_apart(hidden, t.dir().path(), {"-f", out});
    child_process &through_link = start_apart(hidden, t.dir().path(), {"-f", "link"});

    // Worlds that still hold our file: one names it from its working folder,
    // one finds it under the home that its own passwd file gives (for root
    // inside, and for us as seen from outside), through a link.
    child_process &relative = start_apart("true", t.dir().file("data"), {"-f", "out"});
    const std::string home = t.dir().file("home").string();
    t.dir().write_file("passwd", "# the tile's own\n\nroot:x:0:0:root:" + home + ":/bin/sh\n" +
                                     "me:x:" + std::to_string(getuid()) + ":0:me:" + home + ":/bin/sh\n");
    fs::create_directories(home + "/.tarnel");
    fs::create_symlink(out, home + "/.tarnel/data");
    child_process &from_home = start_apart("mount --bind \"$PASSWD\" /etc/passwd", t.dir().path(), {});

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 2 tile(s)\n");
    EXPECT_EQ(run.out, "");
    for (child_process *tile : {&relative, &from_home}) {
        EXPECT_TRUE(
            tile->wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\nLoaded 2 birthdays\n"))
            << tile->stdout_bytes();
        EXPECT_EQ(tile->stderr_bytes(), "Caught SIGHUP. Reloading datafile...\n");
    }
    for (child_process *tile : {&same_path, &through_link}) {
        EXPECT_EQ(tile->stdout_bytes(), "Loaded 3 birthdays\n");
        EXPECT_EQ(tile->stderr_bytes(), "");
        EXPECT_TRUE(tile->running());
    }
}

}  // namespace
