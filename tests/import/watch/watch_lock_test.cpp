// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch keeps one watcher per output: when a cleaner removes
// or moves its lock file or the lock's folder, the watcher takes the lock
// again where the next login's watcher looks for it; and every spelling of
// one output names the same lock, before its folder is made and after.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/x_harness.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

class one_watcher : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = dir.file("run");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(dir.file("home"));
        dir.write_file("Contacts/ann.vcf", live_tiles::card("Ann", "1980-01-02"));
    }

    // tarnel-import --watch from folder `cwd`, untied from any display; the
    // shell that changes folder becomes the importer, so the pid is its own.
    child_process &start(const std::vector<std::string> &args, const fs::path &cwd)
    {
        std::vector<std::string> shell{"-c", "cd \"$0\" && exec \"$@\"", cwd.string(), TARNEL_IMPORT_BINARY};
        shell.insert(shell.end(), args.begin(), args.end());
        program_options options("/bin/sh", shell, dir.path());
        options.home = dir.file("home").string();
        options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
        programs.push_back(std::make_unique<child_process>(options));
        return *programs.back();
    }

    // A watcher of ~/Contacts writing `out`, once its first pass is told.
    child_process &start_watcher(const std::string &out, const fs::path &cwd,
                                 const std::string &first = " written, ")
    {
        child_process &watcher = start({"--watch", "-n", dir.file("Contacts").string(), "-o", out}, cwd);
        EXPECT_TRUE(wait_until([&] { return watcher.stderr_bytes().find(first) != std::string::npos; }))
            << watcher.stderr_bytes();
        return watcher;
    }

    // The one lock file of the folder of locks, empty while there is none.
    fs::path lock_file() const
    {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(runtime / "tarnel-import", error))
            if (entry.path().filename().string().starts_with("watch-") && entry.path().extension() == ".lock")
                return entry.path();
        return {};
    }

    // The lock file is there again and names `holder`.
    bool locked_by(const child_process &holder) const
    {
        const fs::path file = lock_file();
        return !file.empty() && read_file(file) == std::to_string(holder.pid()) + "\n";
    }

    static std::string kept_by(const std::string &out, const child_process &holder)
    {
        return "tarnel-import: " + out + " is kept current already by process " +
               std::to_string(holder.pid()) + "\n";
    }

    temp_dir dir;
    fs::path runtime;
    std::vector<std::unique_ptr<child_process>> programs;  // ended by their ids
};

// A user cleaning /run/user, a cleaner of the temporary folder: the running
// watcher locks again, and the next login's watcher leaves the output to it.
TEST_F(one_watcher, a_lock_removed_or_moved_under_the_watcher_is_taken_again)
{
    struct cleaning {
        const char *what;
        void (*clean)(const fs::path &folder, const fs::path &file);
    };
    const cleaning cleanings[] = {
        {"the folder removed", [](const fs::path &folder, const fs::path &) { fs::remove_all(folder); }},
        {"the file removed", [](const fs::path &, const fs::path &file) { fs::remove(file); }},
        {"the folder moved",
         [](const fs::path &folder, const fs::path &) { fs::rename(folder, folder.string() + ".old"); }},
        {"the file moved",
         [](const fs::path &, const fs::path &file) { fs::rename(file, file.string() + ".old"); }},
    };
    fs::create_directories(dir.file("out"));
    const std::string out = dir.file("out/data").string();
    const fs::path folder = runtime / "tarnel-import";
    for (const cleaning &each : cleanings) {
        SCOPED_TRACE(each.what);
        child_process &first = start_watcher(out, dir.path());
        ASSERT_TRUE(wait_until([&] { return locked_by(first); }));
        each.clean(folder, lock_file());
        ASSERT_TRUE(wait_until([&] { return locked_by(first); })) << first.stderr_bytes();
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(lock_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

        child_process &second = start({"--watch", dir.file("Contacts").string(), "-o", out}, dir.path());
        EXPECT_EQ(second.wait_for_exit(), exited(0));
        EXPECT_EQ(second.stderr_bytes(), kept_by(out, first));
        EXPECT_EQ(second.stdout_bytes(), "");
        EXPECT_TRUE(first.running());
        EXPECT_EQ(without_times(first.stderr_bytes()),
                  "tarnel-import: T: 1 card read, 1 birthday written, 0 cards skipped\n");

        ASSERT_TRUE(first.send_signal(SIGTERM));
        EXPECT_EQ(first.wait_for_exit(), killed_by(SIGTERM));
        fs::remove(out);
        fs::remove_all(folder.string() + ".old");
    }
}

// The new lock went to another watcher before the running one could look (it
// was stopped): the running one leaves the output to that one, so exactly
// one remains.
TEST_F(one_watcher, a_watcher_whose_lock_went_to_another_leaves_the_output_to_it)
{
    fs::create_directories(dir.file("out"));
    const std::string out = dir.file("out/data").string();
    child_process &first = start_watcher(out, dir.path());
    ASSERT_TRUE(wait_until([&] { return locked_by(first); }));
    ASSERT_TRUE(first.send_signal(SIGSTOP));
    fs::remove_all(runtime / "tarnel-import");
    child_process &second = start_watcher(out, dir.path(), " holds these birthdays already");
    ASSERT_TRUE(wait_until([&] { return locked_by(second); }));
    ASSERT_TRUE(first.send_signal(SIGCONT));
    EXPECT_EQ(first.wait_for_exit(), exited(0));
    EXPECT_EQ(without_times(first.stderr_bytes()),
              "tarnel-import: T: 1 card read, 1 birthday written, 0 cards skipped\n"
              "tarnel-import: T: " +
                  out + " is kept current already by process " + std::to_string(second.pid()) + "\n");
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(locked_by(second));
}

// Where the folder of locks was, a link or a folder open to others: no lock
// is made there, and that is said once; the watch goes on.
TEST_F(one_watcher, a_folder_of_locks_not_the_users_own_is_not_used_when_it_comes_back)
{
    struct stand_in {
        const char *what;
        void (*make)(const fs::path &folder, const fs::path &elsewhere);
    };
    const stand_in stand_ins[] = {
        {"a link", [](const fs::path &folder,
                      const fs::path &elsewhere) { fs::create_directory_symlink(elsewhere, folder); }},
        {"a folder open to others",
         [](const fs::path &folder, const fs::path &) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
         }},
    };
    fs::create_directories(dir.file("out"));
    const std::string out = dir.file("out/data").string();
    const fs::path folder = runtime / "tarnel-import";
    const fs::path elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere);
    for (const stand_in &each : stand_ins) {
        SCOPED_TRACE(each.what);
        child_process &first = start_watcher(out, dir.path());
        ASSERT_TRUE(wait_until([&] { return locked_by(first); }));
        ASSERT_TRUE(first.send_signal(SIGSTOP));
        const fs::path file = lock_file();
        fs::remove_all(folder);
        each.make(folder, elsewhere);
        ASSERT_TRUE(first.send_signal(SIGCONT));
        const std::string said = "tarnel-import: T: 1 card read, 1 birthday written, 0 cards skipped\n"
                                 "tarnel-import: T: cannot lock " +
                                 file.string() +
                                 ": Operation not permitted, so another watcher may write it too\n";
        EXPECT_TRUE(wait_until([&] { return without_times(first.stderr_bytes()) == said; }))
            << first.stderr_bytes();
        // Said once, also when a pass looks again.
        dir.write_file("Contacts/bob.vcf", live_tiles::card("Bob", "1990-05-06"));
        EXPECT_TRUE(wait_until([&] {
            return first.stderr_bytes().find(" 2 birthdays written") != std::string::npos;
        })) << first.stderr_bytes();
        EXPECT_EQ(without_times(first.stderr_bytes()),
                  said + "tarnel-import: T: 2 cards read, 2 birthdays written, 0 cards skipped\n");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(first.running());

        ASSERT_TRUE(first.send_signal(SIGTERM));
        EXPECT_EQ(first.wait_for_exit(), killed_by(SIGTERM));
        fs::remove(out);
        fs::remove(dir.file("Contacts/bob.vcf"));
        fs::remove_all(folder);
    }
}

// The output's folder is not there yet (the watcher's inputs cannot be
// read, so nothing is written), and then it is: one lock by every spelling.
TEST_F(one_watcher, every_spelling_of_an_output_names_one_lock_before_its_folder_is_made)
{
    fs::create_directories(dir.file("x"));
    fs::create_directory_symlink(dir.path(), dir.file("here"));
    const std::string missing = dir.file("missing.vcf").string();
    child_process &first = start({"--watch", "-n", missing, "-o", "out/data"}, dir.path());
    ASSERT_TRUE(wait_until([&] {
        return first.stderr_bytes().find(" is not created\n") != std::string::npos;
    })) << first.stderr_bytes();
    ASSERT_FALSE(fs::exists(dir.file("out")));

    const std::string spellings[] = {
        "./out/data",
        "out//data",
        "out/./data",
        "x/../out/data",
        "here/out/data",
        dir.file("out/data").string(),
        dir.path().string() + "//x/../here/./out//data",
    };
    for (const bool folder_made : {false, true}) {
        if (folder_made)
            fs::create_directories(dir.file("out"));
        for (const std::string &spelled : spellings) {
            SCOPED_TRACE(spelled + (folder_made ? ", the folder made" : ", no folder yet"));
            child_process &second = start({"--watch", missing, "-o", spelled}, dir.path());
            EXPECT_EQ(second.wait_for_exit(), exited(0));
            EXPECT_EQ(second.stderr_bytes(), kept_by(spelled, first));
        }
    }
    EXPECT_TRUE(first.running());
}

}  // namespace
