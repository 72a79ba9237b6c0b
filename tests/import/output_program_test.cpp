// SPDX-License-Identifier: GPL-2.0-or-later
// Where tarnel-import as built may write: never over the files SQLite keeps
// beside a book it reads, into the folder of -o made on a fresh account, and,
// at the start of a watch, not at all when the file holds its birthdays
// already, so that a tile that is still starting is not signalled.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "book_homes.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

const fs::path thunderbird_book =
    address_book_fixtures / "thunderbird/home" / fixture_profile / "abook.sqlite";

// What the fixture's personal book gives, named as `book`.
std::string book_report(const std::string &book)
{
    return "tarnel-import: " + book + ": skipped \"Claire Dubois\": the birthday \"--1224\" has no year\n";
}
const std::string book_written =
    "tarnel-import: 13 cards read, 11 birthdays written, 1 card skipped, 4 names romanized\n";
const std::string book_unwritten = "tarnel-import: 13 cards read, 0 birthdays written, 1 card skipped\n";

// A home folder whose Thunderbird profile holds the personal book alone.
fs::path home_with_one_book(const temp_dir &dir)
{
    const fs::path home = dir.file("home");
    fs::create_directories(home / fixture_profile);
    fs::copy_file(address_book_fixtures / "thunderbird/home/.thunderbird/profiles.ini",
                  home / ".thunderbird/profiles.ini");
    fs::copy_file(thunderbird_book, home / fixture_profile / "abook.sqlite");
    return home;
}

// tarnel-import in the home `home`, run from the test's folder, where relative
// paths lead: env changes folder and then becomes it, under the same process id.
program_options importer_here(std::vector<std::string> args, const temp_dir &dir, const fs::path &home)
{
    args.insert(args.begin(), {"-C", dir.path().string(), TARNEL_IMPORT_BINARY});
    program_options o = importer_in_home(std::move(args), dir, home);
    o.program = "/usr/bin/env";
    return o;
}

struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_id &) const = default;
};

file_id id_of(const fs::path &path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

mode_t current_umask()
{
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// ---------------------------------------------------------------------------
// A book's companions are inputs too: writing over its -wal takes its newest
// cards away, and its program shares its -shm.

class companions : public testing::Test {
protected:
    finished_run import(std::vector<std::string> args) const
    {
        return run_to_end(importer_here(std::move(args), dir, dir.file("home")));
    }

    temp_dir dir;
};

TEST_F(companions, an_output_beside_a_book_in_a_companions_place_is_refused)
{
    const struct {
        std::string case_name;
        std::string output;  // in the test's folder, where the book is book/abook.sqlite
        std::string input;   // the book as named
        bool exists = true;  // the companions are there
    } cases[] = {
        {"its -wal", "book/abook.sqlite-wal", "book/abook.sqlite"},
        {"its -journal", "book/abook.sqlite-journal", "book/abook.sqlite"},
        {"its -shm", "book/abook.sqlite-shm", "book/abook.sqlite"},
        {"its -wal by another path", "./book/../book/abook.sqlite-wal", "book/abook.sqlite"},
        {"its -wal through a link to it", "wal-link", "book/abook.sqlite"},
        {"its -wal by another name of the file", "hard-link", "book/abook.sqlite"},
        {"beside the file a link to the book leads to", "book/abook.sqlite-wal", "book-link"},
        {"its -wal before it exists", "book/abook.sqlite-wal", "book/abook.sqlite", false},
        {"its -shm before it exists", "book/abook.sqlite-shm", "book/abook.sqlite", false},
    };
    const std::string companion_bytes = "the book's own bytes\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.case_name);
        for (const char *name : {"book", "wal-link", "hard-link", "book-link"})
            fs::remove_all(dir.file(name));
        fs::create_directories(dir.file("book"));
        fs::copy_file(thunderbird_book, dir.file("book/abook.sqlite"));
        fs::create_symlink("book/abook.sqlite", dir.file("book-link"));
        const bool exists = c.exists;
        if (exists) {
            for (const char *suffix : {"-wal", "-journal", "-shm"})
                dir.write_file("book/abook.sqlite" + std::string(suffix), companion_bytes);
            fs::create_symlink("book/abook.sqlite-wal", dir.file("wal-link"));
            fs::create_hard_link(dir.file("book/abook.sqlite-wal"), dir.file("hard-link"));
        }
        const fs::path written = dir.file(c.output);  // a link followed
        const file_id before = exists ? id_of(written) : file_id{};

        const finished_run run = import({"-o", c.output, c.input});
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, book_report(c.input) + "tarnel-import: " + c.output +
                               " is also an input, so it is left as it was\n" + book_unwritten);
        if (exists) {
            EXPECT_EQ(read_file(written), companion_bytes);
            EXPECT_EQ(id_of(written), before);
        } else {
            EXPECT_FALSE(fs::exists(written));
        }
    }
}

// The book of the fixture home is read and untouched when it is found, not named.
TEST_F(companions, a_found_books_wal_is_refused_too)
{
    const fs::path home = home_with_one_book(dir);
    const fs::path book = home / fixture_profile / "abook.sqlite";
    const std::string wal = book.string() + "-wal";
    dir.write_file(fs::relative(wal, dir.path()).string(), "");
    const finished_run run = import({"-a", "-o", wal});
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, book_report(book.string()) + "tarnel-import: " + wal +
                           " is also an input, so it is left as it was\n" + book_unwritten);
    EXPECT_EQ(read_file(wal), "");
}

// Another file beside the book is no companion: the prefix alone does not count.
TEST_F(companions, a_file_of_a_similar_name_is_written)
{
    const fs::path book = dir.file("book/abook.sqlite");
    fs::create_directories(book.parent_path());
    fs::copy_file(thunderbird_book, book);
    for (const std::string output : {"book/abook.sqlite-walnut", "book/abook.sqlite-wa", "book/abook-wal"}) {
        SCOPED_TRACE(output);
        const finished_run run = import({"-o", output, "book/abook.sqlite"});
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.err, book_report("book/abook.sqlite") + book_written);
        EXPECT_TRUE(read_file(dir.file(output)).starts_with("# Written by tarnel-import on 2026-03-04 ("));
    }
}

// ---------------------------------------------------------------------------
// A fresh account: the folder of -o is made, once, private.

class fresh_account : public testing::Test {
protected:
    void SetUp() override
    {
        home = home_with_one_book(dir);
    }

    program_options options(std::vector<std::string> args) const
    {
        return importer_here(std::move(args), dir, home);
    }

    temp_dir dir;
    fs::path home;
};

TEST_F(fresh_account, the_folder_of_the_output_is_made_and_said_once)
{
    const std::string data = (home / ".tarnel/data").string();
    const finished_run run = run_to_end(options({"-a", "-o", data}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, book_report((home / fixture_profile / "abook.sqlite").string()) +
                           "tarnel-import: made the folder ~/.tarnel\n" + book_written);
    struct stat folder {};
    ASSERT_EQ(stat((home / ".tarnel").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700 & ~current_umask());

    // What is written is what the same import gives on standard output.
    const finished_run to_stdout = run_to_end(options({"-a"}));
    ASSERT_EQ(to_stdout.status, exited(0));
    EXPECT_EQ(read_file(data), to_stdout.out);

    // The folder is there now: nothing more is said.
    const finished_run again = run_to_end(options({"-a", "-o", data}));
    EXPECT_EQ(again.status, exited(0));
    EXPECT_EQ(again.err, to_stdout.err);
}

TEST_F(fresh_account, the_folder_is_named_as_the_user_would_type_it)
{
    const std::string book = (home / fixture_profile / "abook.sqlite").string();
    const struct {
        std::string output;
        std::string folder_shown;
        std::string folder;  // in the test's folder
    } cases[] = {
        {(home / "notes/data").string(), "~/notes", "home/notes"},
        {dir.file("elsewhere/data").string(), dir.file("elsewhere").string(), "elsewhere"},
        {"relative/data", "relative", "relative"},
        {dir.file("bad\x1B[2Jname/data").string(), dir.file("bad").string() + "\\x1B[2Jname",
         "bad\x1B[2Jname"},
        // A name beside the home folder that only begins like it.
        {home.string() + "2/data", home.string() + "2", "home2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const finished_run run = run_to_end(options({"-o", c.output, book}));
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.err, book_report(book) + "tarnel-import: made the folder " + c.folder_shown + "\n" +
                               book_written);
        EXPECT_TRUE(fs::is_regular_file(dir.file(c.folder) / "data"));
    }
}

// Only one level: a typing slip deeper up is the error it always was.
TEST_F(fresh_account, a_missing_grandparent_is_an_error_and_nothing_is_made)
{
    const std::string book = (home / fixture_profile / "abook.sqlite").string();
    for (const std::string &output : {(home / ".tarnel/deeper/data").string(), std::string("a/b/data")}) {
        SCOPED_TRACE(output);
        const finished_run run = run_to_end(options({"-o", output, book}));
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, book_report(book) + "tarnel-import: cannot write " + output +
                               ": No such file or directory\n" + book_unwritten);
    }
    EXPECT_FALSE(fs::exists(home / ".tarnel"));
    EXPECT_FALSE(fs::exists(dir.file("a")));
}

// A link's target is where the file goes: its missing folder stays an error
// that names it, and nothing is made there.
TEST_F(fresh_account, no_folder_is_made_where_a_link_points)
{
    const std::string book = (home / fixture_profile / "abook.sqlite").string();
    fs::create_directories(home / ".tarnel");
    fs::create_symlink("../synced/data", home / ".tarnel/data");
    const std::string data = (home / ".tarnel/data").string();
    const finished_run run = run_to_end(options({"-o", data, book}));
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.err, book_report(book) + "tarnel-import: cannot write " + data + " (a link to " +
                           home.string() + "/.tarnel/../synced/data): No such file or directory\n" +
                           book_unwritten);
    EXPECT_FALSE(fs::exists(home / "synced"));
}

// Each pass makes the folder again when it has gone, and says so each time.
TEST_F(fresh_account, a_watcher_makes_the_folder_again_when_it_was_removed)
{
    program_options o = options({"-w", "-a", "-o", (home / ".tarnel/data").string()});
    o.faketime = faketime_start_at("2026-03-04 12:00:00");
    child_process watcher(o);
    const std::string pass = book_report((home / fixture_profile / "abook.sqlite").string()) +
                             "tarnel-import: made the folder ~/.tarnel\n" + book_written;
    const std::string stamped = with_times(pass);
    EXPECT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == stamped; }))
        << watcher.stderr_bytes();
    ASSERT_TRUE(fs::is_regular_file(home / ".tarnel/data"));

    // Moved aside in one step, so that no pass finds it half removed; its
    // going brings the pass.
    fs::rename(home / ".tarnel", home / "gone");
    fs::remove_all(home / "gone");
    EXPECT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == stamped + stamped; }))
        << watcher.stderr_bytes();
    EXPECT_TRUE(fs::is_regular_file(home / ".tarnel/data"));
    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
}

// ---------------------------------------------------------------------------
// At login the tiles and the watcher start together: a first pass that finds
// the file as it would write it leaves it alone, and signals no tile.

TEST(first_pass, a_file_that_holds_these_birthdays_already_is_left_alone)
{
    live_tiles::tiles t;
    // Written another day: the opening comment does not count.
    const std::string kept = "# Written by tarnel-import on 2026-12-01\n2.1.1980 Ann\n";
    const std::string out = t.dir().write_file("out/data", kept).string();
    const std::string cards = t.dir().file("cards").string();
    t.dir().write_file("cards/ann.vcf", live_tiles::card("Ann", "1980-01-02"));
    const file_id before = id_of(out);
    child_process &tile = t.start({"-f", out});

    child_process &watcher = t.start_program(t.import_options({"-w", cards, "-o", out}));
    const std::string first = "tarnel-import: T: " + out +
                              " holds these birthdays already, so it is left as it was\n"
                              "tarnel-import: T: 1 card read, 0 birthdays written, 0 cards skipped\n";
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == first; }))
        << watcher.stderr_bytes();
    EXPECT_EQ(id_of(out), before) << "the file was replaced";
    EXPECT_EQ(read_file(out), kept);

    // A change after the start is written, and reaches the tile: its one reload.
    t.dir().write_file("cards/bob.vcf", live_tiles::card("Bob", "1990-05-06"));
    ASSERT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"))
        << watcher.stderr_bytes();
    EXPECT_TRUE(wait_until([&] {
        return without_times(watcher.stderr_bytes()) ==
               first + "tarnel-import: T: 2 cards read, 2 birthdays written, 0 cards skipped\n"
                       "tarnel-import: T: reloaded 1 tile(s)\n";
    })) << watcher.stderr_bytes();
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\nLoaded 2 birthdays\n");

    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
}

}  // namespace
