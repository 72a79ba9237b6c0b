// SPDX-License-Identifier: GPL-2.0-or-later
// What a watcher asks inotify about: folders and the entries in them that
// matter, for files, folders, links and paths that do not exist yet; and the
// local time on its lines.
#include "import/output/atomic_file.h"
#include "import/sources/books/book_copy.h"
#include "import/watch/watch_plan.h"
#include "import/watch/watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "harness/temp_dir.h"

namespace fs = std::filesystem;

namespace {}  // namespace

void PrintTo(const folder_interest &interest, std::ostream *out)
{
    *out << "{names " << testing::PrintToString(interest.names) << ", gone "
         << testing::PrintToString(interest.gone) << (interest.subfolders ? ", subfolders" : "")
         << ", tree_depth " << interest.tree_depth << ", files " << testing::PrintToString(interest.files)
         << "}";
}

namespace {

folder_interest names(std::set<std::string> entries)
{
    folder_interest interest;
    interest.names = std::move(entries);
    return interest;
}

// Entries that are files read, watched themselves for their writes.
folder_interest files(std::set<std::string> entries)
{
    folder_interest interest = names(entries);
    interest.files = std::move(entries);
    return interest;
}

folder_interest tree(int depth = whole_tree)
{
    folder_interest interest;
    interest.tree_depth = depth;
    return interest;
}

class watch_plan_test : public testing::Test {
protected:
    std::string path(const std::string &relative) const
    {
        return dir.file(relative).string();
    }
    harness::temp_dir dir;
};

TEST_F(watch_plan_test, a_file_by_its_folder_with_the_companions_of_an_sqlite_book)
{
    dir.write_file("books/abook.sqlite", "");
    const watch_plan plan = plan_watches({{path("books/abook.sqlite"), target_kind::input}});
    EXPECT_EQ(plan, (watch_plan{
                        {path("books"), files({"abook.sqlite", "abook.sqlite-wal", "abook.sqlite-journal"})},
                    }));
}

TEST_F(watch_plan_test, a_path_that_does_not_exist_is_watched_from_the_nearest_folder_above)
{
    fs::create_directories(dir.file("a"));
    const watch_plan plan = plan_watches({{path("a/b/c/cards.vcf"), target_kind::input}});
    EXPECT_EQ(plan, (watch_plan{{path("a"), names({"b"})}}));
}

TEST_F(watch_plan_test, a_folder_with_every_subfolder_once_and_from_its_parent)
{
    dir.write_file("cards/x.vcf", "");
    dir.write_file("cards/sub/deeper/y.vcf", "");
    fs::create_directory_symlink("..", dir.file("cards/sub/loop"));  // the reader reads cards once, too
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("cards/linked"));
    fs::create_directories(dir.file("elsewhere"));
    const watch_plan plan = plan_watches({{path("cards") + "//", target_kind::input}});
    EXPECT_EQ(plan, (watch_plan{
                        {dir.path().string(), names({"cards"})},
                        {path("cards"), tree()},
                        {path("cards/linked"), tree()},
                        {path("cards/sub"), tree()},
                        {path("cards/sub/deeper"), tree()},
                    }));
}

TEST_F(watch_plan_test, a_link_also_by_the_folder_of_its_target)
{
    dir.write_file("real/book.vcf", "");
    fs::create_directories(dir.file("links"));
    fs::create_symlink(dir.file("real/book.vcf"), dir.file("links/book.vcf"));
    dir.write_file("cards/in.vcf", "");
    fs::create_symlink(dir.file("real/book.vcf"), dir.file("cards/out.vcf"));
    const watch_plan plan =
        plan_watches({{path("links/book.vcf"), target_kind::input}, {path("cards"), target_kind::input}});
    const folder_interest book = files({"book.vcf", "book.vcf-wal", "book.vcf-journal"});
    EXPECT_EQ(plan.at(path("links")), book);
    // Also the target of a link found in a tree, which is watched itself:
    // its folder is asked only for its entries.
    EXPECT_EQ(plan.at(path("real")), book);
    EXPECT_EQ(plan.at(path("cards")).tree_depth, whole_tree);
    // The link's own name in a folder that already takes every entry.
    EXPECT_EQ(plan.at(path("cards")).names, (std::set<std::string>{"out.vcf"}));
}

// A link to a link, by a relative path through a linked folder: each link on
// the way by its folder, the file at the end itself; a loop of links, and a
// link to nothing, by what there is.
TEST_F(watch_plan_test, a_link_to_a_link_by_each_folder_on_its_way)
{
    dir.write_file("real/ann.vcf", "");
    fs::create_directories(dir.file("hop"));
    fs::create_directory_symlink(dir.file("real"), dir.file("real-link"));
    fs::create_symlink("../real-link/ann.vcf", dir.file("hop/ann.vcf"));
    fs::create_symlink("loop-b", dir.file("hop/loop-a"));
    fs::create_symlink("loop-a", dir.file("hop/loop-b"));
    fs::create_directories(dir.file("cards"));
    fs::create_symlink(dir.file("hop/ann.vcf"), dir.file("cards/ann.vcf"));
    fs::create_symlink(dir.file("hop/loop-a"), dir.file("cards/loop.vcf"));
    fs::create_symlink(dir.file("gone/later.vcf"), dir.file("cards/gone.vcf"));
    fs::create_symlink(dir.file("real/later.vcf"), dir.file("cards/later.vcf"));
    const watch_plan plan = plan_watches({{path("cards"), target_kind::input}});
    EXPECT_EQ(plan.at(path("hop")), names({"ann.vcf", "loop-a", "loop-b"}));
    EXPECT_EQ(plan.at(path("real")),
              files({"ann.vcf", "later.vcf"}));  // no companions: a folder's .vcf is no book
    EXPECT_FALSE(plan.count(path("real-link")));
    EXPECT_EQ(plan.at(dir.path().string()), names({"cards", "gone"}));
    EXPECT_EQ(plan.at(path("cards")).names,
              (std::set<std::string>{"ann.vcf", "gone.vcf", "later.vcf", "loop.vcf"}));
    // A link on the way made again to lead to a folder: the folder is no file
    // to ask for writes, which would tell of every file in it.
    fs::create_directory_symlink(dir.file("real"), dir.file("hop/to-folder"));
    fs::create_symlink(dir.file("hop/to-folder"), dir.file("cards/folder.vcf"));
    EXPECT_EQ(link_entries(path("cards/folder.vcf")), (watch_plan{
                                                          {dir.path().string(), names({"real"})},
                                                          {path("cards"), names({"folder.vcf"})},
                                                          {path("hop"), names({"to-folder"})},
                                                      }));
}

// A Thunderbird profile is busy with files of its own: only what the finder
// names in it counts, each by its own target.
TEST_F(watch_plan_test, a_place_is_watched_itself_for_the_entries_named_and_not_below)
{
    dir.write_file("profiles/one/abook.sqlite", "");
    const watch_plan plan = plan_watches({{path("profiles"), target_kind::place}});
    EXPECT_EQ(plan, (watch_plan{{dir.path().string(), names({"profiles"})}, {path("profiles"), {}}}));
}

TEST_F(watch_plan_test, a_folder_of_books_is_watched_for_its_subfolders)
{
    fs::create_directories(dir.file("addressbook/system"));
    const watch_plan plan = plan_watches({{path("addressbook"), target_kind::book_parent}});
    folder_interest subfolders;
    subfolders.subfolders = true;
    EXPECT_EQ(plan,
              (watch_plan{{dir.path().string(), names({"addressbook"})}, {path("addressbook"), subfolders}}));
}

TEST_F(watch_plan_test, a_found_folder_to_four_levels_below_it)
{
    dir.write_file("books/1/2/3/4/5/deep.vcf", "");
    const watch_plan plan = plan_watches({{path("books"), target_kind::found_folder}});
    EXPECT_EQ(plan, (watch_plan{
                        {dir.path().string(), names({"books"})},
                        {path("books"), tree(4)},
                        {path("books/1"), tree(3)},
                        {path("books/1/2"), tree(2)},
                        {path("books/1/2/3"), tree(1)},
                        {path("books/1/2/3/4"), tree(0)},
                    }));
}

// Its removal is seen from the folder above; the file itself is the watcher's own.
TEST_F(watch_plan_test, the_output_folder_by_its_name_when_it_goes_or_the_nearest_folder_above)
{
    fs::create_directories(dir.file("home"));
    folder_interest gone;
    gone.gone = {".tarnel"};
    EXPECT_EQ(plan_watches({{path("home/.tarnel"), target_kind::output_folder}}),
              (watch_plan{{path("home"), gone}}));
    EXPECT_EQ(plan_watches({{path("home/a/b"), target_kind::output_folder}}),
              (watch_plan{{path("home"), names({"a"})}}));
}

// A TMPDIR inside a tree holds the copies of the books while a pass reads
// them; a user's folder of the same name elsewhere is read, so it is watched.
TEST_F(watch_plan_test, a_tree_leaves_out_the_importers_own_folders_and_files)
{
    dir.write_file("cards/tarnel-import.Ab12Cd/book", "");
    dir.write_file("cards/.tarnel-import.Xy34Zw", "");
    dir.write_file("cards/tarnel-import.notes/a.vcf", "");
    dir.write_file("cards/sub/tarnel-import.backup/b.vcf", "");
    const tree_walk walk = walk_tree(path("cards"), whole_tree, {}, {}, {path("cards"), path("cards")});
    EXPECT_EQ(walk.folders, (watch_plan{{path("cards"), tree()},
                                        {path("cards/sub"), tree()},
                                        {path("cards/sub/tarnel-import.backup"), tree()},
                                        {path("cards/tarnel-import.notes"), tree()}}));
    EXPECT_TRUE(walk.has_cards);
    const tree_walk elsewhere = walk_tree(path("cards"), whole_tree, {}, {}, {path("out"), path("tmp")});
    EXPECT_EQ(elsewhere.folders.count(path("cards/tarnel-import.Ab12Cd")), 1u);
}

// Named as the importer names its own, and in the folder where it makes them.
TEST_F(watch_plan_test, only_the_importers_own_entries_are_its_own)
{
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("tmp"));
    fs::create_directories(dir.file("in"));
    fs::create_directory_symlink(dir.file("tmp"), dir.file("tmp-link"));
    const own_folders own{path("out"), path("tmp")};
    const struct {
        std::string folder, name;
        bool own;
    } cases[] = {
        {"out", ".tarnel-import.Ab12Cd", true},
        {"tmp", "tarnel-import.Ab12Cd", true},
        {"tmp-link", "tarnel-import.Ab12Cd", true},  // the same folder by another path
        {"in", "tarnel-import.backup", false},
        {"in", "tarnel-import.Ab12Cd", false},
        {"in", ".tarnel-import.Ab12Cd", false},
        {"out", "tarnel-import.Ab12Cd", false},  // the copies go to the temporary root alone
        {"tmp", ".tarnel-import.Ab12Cd", false},
        {"out", ".tarnel-import.Ab12C", false},
        {"tmp", "tarnel-import.Ab12C-", false},
        {"missing", ".tarnel-import.Ab12Cd", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder + "/" + c.name);
        EXPECT_EQ(is_own_entry(own, path(c.folder), c.name), c.own);
    }
    EXPECT_FALSE(is_own_entry({}, path("out"), ".tarnel-import.Ab12Cd"));
}

TEST_F(watch_plan_test, a_walk_tells_whether_a_pass_would_find_anything)
{
    fs::create_directories(dir.file("empty/sub/deeper"));
    EXPECT_FALSE(walk_tree(path("empty"), whole_tree, {}).has_cards);
    dir.write_file("empty/sub/deeper/notes.txt", "");
    EXPECT_FALSE(walk_tree(path("empty"), whole_tree, {}).has_cards);
    dir.write_file("empty/sub/deeper/A.VCF", "");
    EXPECT_TRUE(walk_tree(path("empty"), whole_tree, {}).has_cards);
    // Folders met before, by another path, are not walked again.
    const tree_walk first = walk_tree(path("empty"), whole_tree, {});
    std::set<file_id> known;
    for (const auto &[folder, id] : first.ids)
        known.insert(id);
    EXPECT_TRUE(walk_tree(path("empty/sub"), whole_tree, known).folders.empty());
}

TEST(entry_matters, by_name_and_by_kind)
{
    folder_interest profile = names({"prefs.js", "abook.sqlite", "abook.sqlite-wal"});
    folder_interest home;
    home.gone = {".tarnel"};
    folder_interest books;
    books.subfolders = true;
    const struct {
        folder_interest interest;
        std::string name;
        bool is_folder, goes, matters;
    } cases[] = {
        {tree(), "a.vcf", false, false, true},
        {tree(), "B.Vcf", false, true, true},
        {tree(), "notes.txt", false, false, false},
        {tree(), ".tarnel-import.Ab12Cd", false, false, false},
        {tree(), "tarnel-import.Ab12Cd", true, false, false},
        {profile, "prefs.js", false, false, true},
        {profile, "abook.sqlite-wal", false, true, true},
        {profile, "session.json", false, false, false},
        {profile, "global-messages-db.sqlite", false, false, false},
        {profile, "a.vcf", false, false, false},
        {home, ".tarnel", true, true, true},
        {home, ".tarnel", true, false, false},
        {books, "1234-uid", true, false, true},
        {books, "1234-uid", false, false, false},
        {books, ".hidden", true, false, false},
        // The importer's own are told apart by their folder (is_own_entry), before.
        {books, "tarnel-import.Ab12Cd", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_matters(c.interest, c.name, c.is_folder, c.goes), c.matters);
    }
}

// The names the importer really makes: a book's copy in $TMPDIR, and the
// temporary file beside the output.
TEST_F(watch_plan_test, the_importers_own_names_are_those_it_makes)
{
    const std::string book = dir.write_file("abook.sqlite", "not really a book").string();
    fs::create_directories(dir.file("tmp"));
    const char *saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    setenv("TMPDIR", path("tmp").c_str(), 1);
    std::vector<std::string> made;
    {
        const int fd = open(book.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const book_copy copy(fd, book, book);
        close(fd);
        EXPECT_EQ(copy.error(), "");
        for (const auto &entry : fs::directory_iterator(dir.file("tmp")))
            made.push_back(entry.path().filename().string());
    }
    if (saved)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(is_own_name(made[0])) << made[0];

    fs::create_directories(dir.file("out"));
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(events, path("out").c_str(), IN_CREATE), 0);
    EXPECT_TRUE(replace_file(path("out/data"), "1.1.2000 Ann\n").replaced);
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(events, buffer, sizeof buffer);
    close(events);
    ASSERT_GT(got, static_cast<ssize_t>(sizeof(inotify_event)));
    const auto *event = reinterpret_cast<const inotify_event *>(buffer);
    EXPECT_TRUE(is_own_name(event->name)) << event->name;
    EXPECT_FALSE(is_own_name("data"));
}

TEST(with_local_time, puts_the_time_after_the_name_on_every_line)
{
    const char *zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-18 21:04:05 UTC
    const std::time_t at = 1797627845;
    EXPECT_EQ(with_local_time("tarnel-import: 1 card read\ntarnel-import: reloaded 1 tile(s)\n", at),
              "tarnel-import: 2026-12-18 21:04:05: 1 card read\n"
              "tarnel-import: 2026-12-18 21:04:05: reloaded 1 tile(s)\n");
    EXPECT_EQ(with_local_time("", at), "");
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
