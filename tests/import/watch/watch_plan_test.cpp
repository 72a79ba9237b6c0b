// SPDX-License-Identifier: GPL-2.0-or-later
// What a watcher asks inotify about: folders and the entries in them that
// matter, for files, folders, links and paths that do not exist yet; and the
// local time on its lines.
#include "import/watch/watch_plan.h"
#include "import/watch/watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness/temp_dir.h"

namespace fs = std::filesystem;

namespace {

folder_interest names(std::set<std::string> entries)
{
    folder_interest interest;
    interest.names = std::move(entries);
    return interest;
}

folder_interest tree()
{
    folder_interest interest;
    interest.every_entry = true;
    interest.in_tree = true;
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
                        {path("books"), names({"abook.sqlite", "abook.sqlite-wal", "abook.sqlite-journal"})},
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
    const folder_interest book = names({"book.vcf", "book.vcf-wal", "book.vcf-journal"});
    EXPECT_EQ(plan.at(path("links")), book);
    EXPECT_EQ(plan.at(path("real")), book);
    EXPECT_EQ(plan.at(path("cards")).every_entry, true);
    // The link's own name in a folder that already takes every entry.
    EXPECT_EQ(plan.at(path("cards")).names,
              (std::set<std::string>{"out.vcf", "out.vcf-wal", "out.vcf-journal"}));
}

TEST_F(watch_plan_test, a_place_is_watched_itself_but_not_below)
{
    dir.write_file("profiles/one/abook.sqlite", "");
    const watch_plan plan = plan_watches({{path("profiles"), target_kind::place}});
    folder_interest every;
    every.every_entry = true;
    EXPECT_EQ(plan, (watch_plan{{dir.path().string(), names({"profiles"})}, {path("profiles"), every}}));
}

TEST(entry_matters, every_entry_but_the_importers_own_temporary_file)
{
    EXPECT_TRUE(entry_matters(tree(), "a.vcf"));
    EXPECT_FALSE(entry_matters(tree(), ".tarnel-import.Ab12Cd"));
    EXPECT_TRUE(entry_matters(names({"a.vcf"}), "a.vcf"));
    EXPECT_FALSE(entry_matters(names({"a.vcf"}), "b.vcf"));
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
