// SPDX-License-Identifier: GPL-2.0-or-later
// What -o may replace: only a file that tarnel-import wrote and whose lines
// nobody changed since. A list kept by hand stays byte for byte, under a
// watch too, where it is said once; the configs that tell where the books
// are, and a book's companions by any path to its folder, are inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "book_homes.h"
#include "folder_events.h"
#include "harness/another_user.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

std::string card(const std::string &name, const std::string &birthday)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

const std::string ann_line = "2.1.1980 Ann\n";
const std::string one_unwritten = "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n";
const std::string one_written = "tarnel-import: 1 card read, 1 birthday written, 0 cards skipped\n";

struct file_state {
    std::string bytes;
    ino_t inode = 0;
    struct timespec modified {};
};

file_state state_of(const fs::path &path)
{
    file_state state;
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    state.bytes = read_file(path);
    state.inode = status.st_ino;
    state.modified = status.st_mtim;
    return state;
}

void expect_same(const file_state &a, const file_state &b)
{
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.inode, b.inode) << "the file was replaced";
    EXPECT_EQ(a.modified.tv_sec, b.modified.tv_sec);
    EXPECT_EQ(a.modified.tv_nsec, b.modified.tv_nsec);
}

// The names in a folder, the importer's temporary files among them.
std::vector<std::string> names_in(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Without an example when the file could not be named as an input: the
// advice would move a program's config away.
std::string kept_message(const std::string &output, const std::string &why, const std::string &example)
{
    if (example.empty())
        return "tarnel-import: " + output + " was " + why + ", so it is left as it is\n";
    return "tarnel-import: " + output + " was " + why +
           ", so it is left as it is; to keep its birthdays, move it (for example to " + example +
           ") and name it as an input\n";
}
const std::string not_written = "not written by tarnel-import";
const std::string changed = "changed since tarnel-import wrote it";

class kept_output : public testing::Test {
protected:
    void SetUp() override
    {
        ann = dir.write_file("cards/ann.vcf", card("Ann", "1980-01-02")).string();
    }

    // Run from the test's folder, where relative paths lead: env changes
    // folder and then becomes the importer, under the same process id.
    program_options options(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-C", dir.path().string(), TARNEL_IMPORT_BINARY});
        program_options o("/usr/bin/env", std::move(args), runs.path());
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        return o;
    }

    finished_run import(std::vector<std::string> args) const
    {
        return run_to_end(options(std::move(args)));
    }

    temp_dir dir;
    temp_dir runs;  // their standard output and error, apart from the files they may write
    std::string ann;
};

TEST_F(kept_output, a_file_not_written_by_the_importer_or_changed_since_stays_byte_for_byte)
{
    // The lines of a file the importer wrote, and the comment it wrote them under.
    const std::string two = ann_line + "6.5.1990 Bob\n";
    const std::string comment_of_two = opening_comment(test_today, lines_digest(two));
    const std::string comment_of_ann = opening_comment(test_today, lines_digest(ann_line));
    const struct {
        std::string case_name;
        std::string output;  // as given, in the test's folder
        std::string bytes;
        std::string why;
        std::string example;
        bool through_link = false;  // `output` is a link to data/data
    } cases[] = {
        {"a list kept by hand", "data/data", "1.1.1990 Me\n5.1.1940 Grandma\n", not_written, "data/mine"},
        {"a comment of its own first", "data/data", "# mine\n1.1.1990 Me\n", not_written, "data/mine"},
        {"one line without its end", "data/data", "5.1.1940 Grandma", not_written, "data/mine"},
        {"a blank line alone", "data/data", "\n", not_written, "data/mine"},
        {"the comment not at the top", "data/data", "1.1.1990 Me\n" + comment_of_ann + ann_line, not_written,
         "data/mine"},
        {"a bare name", "birthdays", "1.1.1990 Me\n", not_written, "mine"},
        {"a vCard file, which may be named as an input", "data/data", card("Me", "1990-01-01"), not_written,
         "data/mine"},
        {"a config, which may not", "data/installs.ini",
         "[8216C80C92C4E828]\nDefault=abcd1234.default-release\nLocked=1\n", not_written, ""},
        {"nor may a picture", "data/data", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), not_written, ""},
        {"named mine already", "data/mine", "1.1.1990 Me\n", not_written, "data/my-birthdays"},
        {"named through a link", "link", "1.1.1990 Me\n", not_written, "mine", true},
        {"a line added by hand", "data/data", comment_of_ann + ann_line + "5.1.1940 Grandma by hand\n",
         changed, "data/mine"},
        {"a line taken out", "data/data", comment_of_two + ann_line, changed, "data/mine"},
        {"a line edited", "data/data", comment_of_ann + "2.1.1981 Ann\n", changed, "data/mine"},
        {"a comment added", "data/data", comment_of_ann + ann_line + "# Grandma is 5.1.1940\n", changed,
         "data/mine"},
        {"the digest edited", "data/data",
         "# Written by tarnel-import on 2026-03-04 (digest of the lines below: 0000000000000000)\n" +
             ann_line,
         changed, "data/mine"},
        {"the digest in capitals", "data/data",
         "# Written by tarnel-import on 2026-03-04 (digest of the lines below: 7966A97EBD7740E3)\n" +
             ann_line,
         changed, "data/mine"},
        {"the comment cut short", "data/data",
         "# Written by tarnel-import on 2026-03-04 (digest\n" + ann_line, changed, "data/mine"},
        {"words after the day of an earlier comment", "data/data",
         "# Written by tarnel-import on 2026-01-01 and kept by hand\n1.1.1990 Me\n", changed, "data/mine"},
        {"the comment alone, without its end", "data/data",
         comment_of_ann.substr(0, comment_of_ann.size() - 1), changed, "data/mine"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.case_name);
        fs::remove_all(dir.file("data"));
        fs::remove(dir.file("link"));
        const fs::path file = dir.write_file(c.through_link ? "data/data" : c.output, c.bytes);
        if (c.through_link)
            fs::create_symlink("data/data", dir.file("link"));
        const file_state before = state_of(file);
        const std::vector<std::string> names = names_in(file.parent_path());

        const finished_run run = import({"-o", c.output, ann});
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kept_message(c.output, c.why, c.example) + one_unwritten);
        expect_same(state_of(file), before);
        EXPECT_EQ(names_in(file.parent_path()), names) << "a file was left beside it";
        fs::remove(file);
    }
    // The capitals' case is the file as written, but for its letters.
    EXPECT_EQ(comment_of_ann,
              "# Written by tarnel-import on 2026-03-04 (digest of the lines below: 7966a97ebd7740e3)\n");
}

// The file is named as given, but from "~" under the home folder, as the user
// would type it; the example lies beside it.
TEST_F(kept_output, the_file_is_named_from_the_home_folder_and_its_control_bytes_escaped)
{
    const fs::path home = dir.file("home");
    const struct {
        std::string file;  // in the test's folder
        std::string shown;
        std::string example;
    } cases[] = {
        {"home/.tarnel/data", "~/.tarnel/data", "~/.tarnel/mine"},
        {"home/data", "~/data", "~/mine"},
        {"elsewhere/data", dir.file("elsewhere/data").string(), dir.file("elsewhere/mine").string()},
        // Only beginning like the home folder.
        {"home2/data", dir.file("home2/data").string(), dir.file("home2/mine").string()},
        {"bad\x1B[2Jname/data", dir.file("bad").string() + "\\x1B[2Jname/data",
         dir.file("bad").string() + "\\x1B[2Jname/mine"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir.write_file(c.file, "1.1.1990 Me\n");
        program_options o = options({"-o", file.string(), ann});
        o.home = home.string();
        const finished_run run = run_to_end(o);
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.err, kept_message(c.shown, not_written, c.example) + one_unwritten);
        EXPECT_EQ(read_file(file), "1.1.1990 Me\n");
    }
}

TEST_F(kept_output, the_importers_own_file_is_replaced_after_a_touch_a_new_mode_or_owner)
{
    const std::string bob = dir.write_file("cards/bob.vcf", card("Bob", "1990-05-06")).string();
    const struct {
        std::string case_name;
        std::string earlier;  // the file's bytes before: empty for one the importer writes
        std::function<void(const fs::path &)> change;  // what is done to it after
        mode_t mode = 0;                               // the mode it keeps; 0: the usual one
        bool needs_root = false;
    } cases[] = {
        {"as it wrote it", "", [](const fs::path &) {}},
        {"touched", "",
         [](const fs::path &file) {
             const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }},
        {"given a new mode", "", [](const fs::path &file) { ASSERT_EQ(chmod(file.c_str(), 0600), 0); }, 0600},
        {"given a new owner", "", [](const fs::path &file) { ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0); },
         0, true},
        {"written before the digest", earlier_comment + "1.1.2000 Old\n", [](const fs::path &) {}},
        {"empty", std::string(), [](const fs::path &file) { std::filesystem::resize_file(file, 0); }},
        {"missing", "", [](const fs::path &file) { fs::remove(file); }},
    };
    const fs::path file = dir.file("data/data");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.case_name);
        if (c.needs_root && geteuid() != 0)
            continue;  // only root may give a file to another user
        fs::remove_all(dir.file("data"));
        if (c.earlier.empty()) {
            ASSERT_EQ(import({"-o", file.string(), bob}).status, exited(0));
        } else {
            dir.write_file("data/data", c.earlier);
        }
        c.change(file);
        struct stat before {};
        const bool existed = stat(file.c_str(), &before) == 0;

        const finished_run run = import({"-o", file.string(), ann});
        EXPECT_EQ(run.status, exited(0)) << run.err;
        EXPECT_EQ(run.err, one_written);
        EXPECT_EQ(read_file(file), data_file(ann_line));
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
        if (c.mode != 0) {
            EXPECT_EQ(after.st_mode & 07777, c.mode);
        }
    }
}

// A file that cannot be read cannot be told to be the importer's.
TEST_F(kept_output, a_file_that_cannot_be_read_stays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may run the importer as another user here";
    const fs::path file = dir.write_file("data/data", earlier_comment + "1.1.2000 Old\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    program_options o(TARNEL_IMPORT_BINARY, {"-o", file.string(), ann}, dir.path());
    const program_copy_for_others program(TARNEL_IMPORT_BINARY);
    run_as_nobody(o, program, dir.path());
    ASSERT_EQ(chown(dir.file("data").c_str(), nobody_uid, nobody_gid), 0);
    const file_state before = state_of(file);
    const finished_run run = run_to_end(o);
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.err, "tarnel-import: cannot read " + file.string() +
                           " to tell who wrote it: Permission denied, so it is left as it is\n" +
                           one_unwritten);
    expect_same(state_of(file), before);
}

// ---------------------------------------------------------------------------
// A watcher that finds the file changed by hand says so once, keeps watching,
// and writes again once the file is gone or holds what it last wrote.

std::string summary(int cards, int written)
{
    const auto counted = [](int n, const std::string &what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return "tarnel-import: " + counted(cards, "card") + " read, " + counted(written, "birthday") +
           " written, 0 cards skipped\n";
}

TEST_F(kept_output, a_watcher_says_once_that_the_file_was_changed_and_writes_again_when_it_may)
{
    const fs::path out = dir.file("data/data");
    fs::create_directories(out.parent_path());
    const fs::path cards = dir.file("cards");
    // Each pass reads the folder of cards: its closing unchanged shows one.
    folder_events reads(cards, IN_CLOSE_NOWRITE | IN_ONLYDIR,
                        [](const inotify_event &e) { return e.len == 0; });
    program_options o = options({"-w", "-n", cards.string(), "-o", out.string()});
    o.faketime = faketime_start_at("2026-03-04 12:00:00");
    child_process watcher(o);
    std::string said = with_times(summary(1, 1));
    auto says = [&](const std::string &lines) {
        said += with_times(lines);
        return wait_until([&] { return without_times(watcher.stderr_bytes()) == said; });
    };
    // Each SIGHUP is a pass: two of them, and whatever came before is done.
    auto caught_up = [&] {
        for (int round = 0; round < 2; ++round) {
            const int before = reads.count();
            ASSERT_TRUE(watcher.send_signal(SIGHUP));
            ASSERT_TRUE(wait_until([&] { return reads.count() > before; }));
        }
    };
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == said; }))
        << watcher.stderr_bytes();
    ASSERT_EQ(read_file(out), data_file(ann_line));

    // A line added by hand: the next pass leaves the file, and says why.
    const std::string by_hand = data_file(ann_line) + "5.1.1940 Grandma by hand\n";
    dir.write_file("data/data", by_hand);
    dir.write_file("cards/bob.vcf", card("Bob", "1990-05-06"));
    const std::string why = kept_message(out.string(), changed, dir.file("data/mine").string());
    EXPECT_TRUE(says(why + summary(2, 0))) << watcher.stderr_bytes();
    EXPECT_EQ(read_file(out), by_hand);

    // Passes after it, for a card or for another change by hand, say nothing.
    dir.write_file("cards/cy.vcf", card("Cy", "1970-03-03"));
    caught_up();
    dir.write_file("data/data", by_hand + "7.7.1977 Dot by hand\n");
    caught_up();
    EXPECT_EQ(without_times(watcher.stderr_bytes()), said);
    EXPECT_EQ(read_file(out), by_hand + "7.7.1977 Dot by hand\n");

    // Gone: written again at once.
    fs::remove(out);
    EXPECT_TRUE(says(summary(3, 3))) << watcher.stderr_bytes();
    EXPECT_EQ(read_file(out), data_file("2.1.1980 Ann\n3.3.1970 Cy\n6.5.1990 Bob\n"));

    // Changed again later: said again, once.
    const std::string last_written = read_file(out);
    dir.write_file("data/data", last_written + "5.1.1940 Grandma by hand\n");
    dir.write_file("cards/dan.vcf", card("Dan", "2001-01-04"));
    EXPECT_TRUE(says(why + summary(4, 0))) << watcher.stderr_bytes();
    caught_up();
    EXPECT_EQ(without_times(watcher.stderr_bytes()), said);

    // Back to what it last wrote: written again at once.
    dir.write_file("data/data", last_written);
    EXPECT_TRUE(says(summary(4, 4))) << watcher.stderr_bytes();
    EXPECT_EQ(read_file(out), data_file("2.1.1980 Ann\n4.1.2001 Dan\n3.3.1970 Cy\n6.5.1990 Bob\n"));

    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
}

// ---------------------------------------------------------------------------
// Every file a run reads is an input, the configs that tell where the books
// are among them: -o naming one is a slip that would take the books away.

class config_outputs : public testing::Test {
protected:
    void SetUp() override
    {
        home = copy_fixture_home(dir);
        dir.write_file("home/.config/khard/khard.conf",
                       "[addressbooks]\n[[family]]\npath = ~/cards/family\n");
        dir.write_file("home/cards/family/ann.vcf", card("Ann", "1980-01-02"));
        dir.write_file("home/.config/vdirsyncer/config", "[storage contacts]\ntype = \"filesystem\"\n"
                                                         "path = \"~/sync/contacts\"\nfileext = \".vcf\"\n");
        dir.write_file("home/sync/contacts/default/bob.vcf", card("Bob", "1990-05-06"));
        dir.write_file("home/.config/evolution/sources/system-address-book.source",
                       "[Data Source]\nDisplayName=Personal\nEnabled=true\nParent=local-stub\n");
        // An empty file may be replaced, unless it is an input.
        dir.write_file("home/" + fixture_profile + "/user.js", "");
    }

    finished_run run(std::vector<std::string> args) const
    {
        return run_to_end(importer_in_home(std::move(args), dir, home));
    }

    temp_dir dir;
    fs::path home;
};

TEST_F(config_outputs, a_config_named_as_the_output_stays_and_the_books_are_found_after)
{
    const finished_run listed = run({"-l"});
    ASSERT_EQ(listed.status, exited(0)) << listed.err;
    ASSERT_NE(listed.out.find("khard\tfamily\t"), std::string::npos) << listed.out;
    ASSERT_NE(listed.out.find("vdirsyncer\tcontacts\t"), std::string::npos) << listed.out;
    ASSERT_NE(listed.out.find("thunderbird\tFamily\t"), std::string::npos) << listed.out;
    ASSERT_NE(listed.out.find("evolution\tFamily\t"), std::string::npos) << listed.out;
    // What -a reports of the books' cards before its last line, the summary.
    const finished_run whole = run({"-a"});
    ASSERT_EQ(whole.status, exited(0)) << whole.err;
    const std::string reports = whole.err.substr(0, whole.err.rfind("tarnel-import: 42 cards read"));
    const std::string unwritten = "tarnel-import: 42 cards read, 0 birthdays written, 4 cards skipped\n";
    ASSERT_EQ(whole.err, reports +
                             "tarnel-import: 42 cards read, 33 birthdays written, 4 cards skipped, 8 names "
                             "romanized\n");

    const struct {
        std::string config;  // in the home folder
        bool read = true;    // read to find the books
    } cases[] = {
        {fixture_profile + "/prefs.js"},
        {fixture_profile + "/user.js"},
        {".thunderbird/profiles.ini"},
        {".config/evolution/sources/family-book.source"},
        {".config/evolution/sources/system-address-book.source"},
        {".config/khard/khard.conf"},
        {".config/vdirsyncer/config"},
        // Not read to find the books, and not the importer's either.
        {".thunderbird/installs.ini", false},
        {".config/evolution/sources/system-proxy.source", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        const fs::path config = home / c.config;
        const file_state before = state_of(config);
        const finished_run slip = run({"-a", "-o", config.string()});
        EXPECT_EQ(slip.status, exited(1));
        EXPECT_EQ(slip.out, "");
        const std::string message =
            c.read ? "tarnel-import: " + config.string() + " is also an input, so it is left as it was\n"
                   : kept_message("~/" + c.config, not_written, "");  // no advice to move a config away
        EXPECT_EQ(slip.err, reports + message + unwritten);
        expect_same(state_of(config), before);
        const finished_run after = run({"-l"});
        EXPECT_EQ(after.status, exited(0));
        EXPECT_EQ(after.out, listed.out);
    }
}

// ---------------------------------------------------------------------------
// A book's -journal or -wal by another path to its folder: SQLite would take
// the data file for the book's own, and a journal for a hot one.

TEST(companion_paths, a_companion_by_another_path_to_the_books_folder_is_refused)
{
    temp_dir dir;
    fs::create_directories(dir.file("profile"));
    fs::copy_file(address_book_fixtures / "thunderbird/home" / fixture_profile / "abook.sqlite",
                  dir.file("profile/abook.sqlite"));
    std::string why_not;
    const std::vector<std::string> unshare = private_mounts(dir, why_not);
    const struct {
        std::string case_name;
        bool bind_mount;  // view/ is a bind mount of profile/; else a link to it
        std::string suffix;
    } cases[] = {
        {"a link to the folder, its -journal", false, "-journal"},
        {"a link to the folder, its -wal", false, "-wal"},
        {"a bind mount of the folder, its -journal", true, "-journal"},
        {"a bind mount of the folder, its -wal", true, "-wal"},
        {"a bind mount of the folder, its -shm", true, "-shm"},
    };
    int skipped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.case_name);
        fs::remove_all(dir.file("view"));
        const std::string output = "view/abook.sqlite" + c.suffix;
        // env changes to the test's folder, where the paths lead.
        std::vector<std::string> command = {"-C", dir.path().string()};
        if (c.bind_mount) {
            if (unshare.empty()) {
                ++skipped;
                continue;
            }
            fs::create_directories(dir.file("view"));
            command.push_back("/usr/bin/unshare");
            command.insert(command.end(), unshare.begin(), unshare.end());
            command.insert(command.end(),
                           {"/bin/sh", "-c", "/bin/mount --bind profile view && exec \"$0\" \"$@\""});
        }
        command.insert(command.end(), {TARNEL_IMPORT_BINARY, "-n", "-o", output, "profile/abook.sqlite"});
        program_options o("/usr/bin/env", command, dir.path());
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        if (!c.bind_mount)
            fs::create_directory_symlink("profile", dir.file("view"));
        const finished_run run = run_to_end(o);
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tarnel-import: profile/abook.sqlite: skipped \"Claire Dubois\": the birthday "
                           "\"--1224\" has no year\n"
                           "tarnel-import: " +
                               output +
                               " is also an input, so it is left as it was\n"
                               "tarnel-import: 13 cards read, 0 birthdays written, 1 card skipped\n");
        EXPECT_EQ(names_in(dir.file("profile")), std::vector<std::string>{"abook.sqlite"});
    }
    if (skipped > 0)
        GTEST_SKIP() << "this machine gives no private mount table: " << why_not;
}

}  // namespace
