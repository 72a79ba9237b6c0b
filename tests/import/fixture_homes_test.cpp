// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import -a and -l on a copy of a home laid out as the real books left
// it: every birthday that expected.json gives with a year is written, each
// other one reported, and the books are left as they were, also when copied
// while their programs held them open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "book_homes.h"
#include "harness/another_user.h"
#include "harness/x_harness.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

struct expected_birthday {
    std::string book, name, date;  // date as YYYY-MM-DD, or --MM-DD without a year
};

// The value of a string field in one flat JSON object; empty when it has none.
std::string field(const std::string &object, const std::string &key)
{
    const std::string start = "\"" + key + "\": \"";
    const std::size_t at = object.find(start);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + start.size();
    return object.substr(from, object.find('"', from) - from);
}

// The birthdays of an expected.json: each object after its "birthdays" key
// that has a "date" (the lists after it have none, or repeat those birthdays).
// Its objects hold no others.
std::vector<expected_birthday> expected_birthdays(const std::string &set)
{
    const std::string json = read_file(address_book_fixtures / set / "expected.json");
    std::vector<expected_birthday> birthdays;
    for (std::size_t at = json.find("\"birthdays\""); (at = json.find('{', at)) != std::string::npos;) {
        const std::size_t end = json.find('}', at);
        const std::string object = json.substr(at, end - at);
        if (!field(object, "date").empty())
            birthdays.push_back({field(object, "book"), field(object, "name"), field(object, "date")});
        at = end;
    }
    return birthdays;
}

bool has_year(const expected_birthday &birthday)
{
    return !birthday.date.starts_with("--");
}

// "D.M.YYYY name", as the data file holds it (in UTF-8, with -u).
std::string data_line(const expected_birthday &birthday)
{
    const int year = std::stoi(birthday.date.substr(0, 4));
    const int month = std::stoi(birthday.date.substr(5, 2));
    const int day = std::stoi(birthday.date.substr(8, 2));
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
           birthday.name;
}

// Every file under the folder with its bytes, size and times: the books,
// their -wal and -journal, and any file a reader might leave beside them.
using folder_state = std::map<std::string, std::tuple<std::string, long, long, long, unsigned>>;

folder_state state_of(const fs::path &folder)
{
    folder_state state;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        struct stat status;
        EXPECT_EQ(lstat(entry.path().c_str(), &status), 0) << entry.path();
        state[entry.path().string()] = {entry.is_regular_file() ? read_file(entry.path()) : "",
                                        static_cast<long>(status.st_size), status.st_mtim.tv_sec,
                                        status.st_mtim.tv_nsec, status.st_mode};
    }
    return state;
}

class fixture_homes : public testing::Test {
protected:
    program_options options(std::vector<std::string> args) const
    {
        return importer_in_home(std::move(args), dir, home);
    }

    finished_run run(std::vector<std::string> args) const
    {
        return run_to_end(options(std::move(args)));
    }

    // The books' files as Thunderbird and Evolution Data Server held them open.
    void books_while_open() const
    {
        const fs::path profile = home / fixture_profile;
        for (const auto &entry : fs::directory_iterator(address_book_fixtures / "thunderbird/while-open"))
            fs::copy_file(entry.path(), profile / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        for (const char *uid : {"system", "family-book"})
            fs::copy_file(address_book_fixtures / "evolution/while-open" / uid / "contacts.db",
                          home / ".local/share/evolution/addressbook" / uid / "contacts.db",
                          fs::copy_options::overwrite_existing);
    }

    // Every birthday with a year written, each one without reported.
    void expect_every_birthday(const finished_run &result) const
    {
        EXPECT_EQ(result.status, exited(0)) << result.err;
        std::vector<std::string> lines;
        for (const char *set : {"thunderbird", "evolution"}) {
            for (const expected_birthday &birthday : expected_birthdays(set)) {
                SCOPED_TRACE(birthday.book + ": " + birthday.name);
                if (has_year(birthday))
                    lines.push_back(data_line(birthday));
                else
                    EXPECT_NE(result.err.find("skipped \"" + birthday.name + "\""), std::string::npos)
                        << result.err;
            }
        }
        ASSERT_EQ(lines.size(), 31u);
        std::vector<std::string> written;
        std::string text = result.out;
        ASSERT_TRUE(text.starts_with("# Written by tarnel-import on 2026-03-04 (digest of the lines below: "))
            << text;
        text.erase(0, text.find('\n') + 1);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            written.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::sort(lines.begin(), lines.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, lines);
        EXPECT_TRUE(result.err.ends_with("31 birthdays written, 4 cards skipped\n")) << result.err;
    }

    // Every folder of the home read-only, every file too.
    void read_only_home() const
    {
        for (const auto &entry : fs::recursive_directory_iterator(home)) {
            if (!entry.is_symlink()) {
                ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0555 : 0444), 0) << entry.path();
            }
        }
        ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    }

    void writable_home() const
    {
        chmod(home.c_str(), 0755);
        for (const auto &entry : fs::recursive_directory_iterator(home))
            if (entry.is_directory() && !entry.is_symlink())
                chmod(entry.path().c_str(), 0755);
    }

    temp_dir dir;
    fs::path home = copy_fixture_home(dir);
};

TEST_F(fixture_homes, the_expected_lists_are_read_whole)
{
    // 17 and 18 birthdays, two and two without a year: the parse above misses none.
    EXPECT_EQ(expected_birthdays("thunderbird").size(), 17u);
    EXPECT_EQ(expected_birthdays("evolution").size(), 18u);
}

TEST_F(fixture_homes, every_birthday_with_a_year_is_written_and_the_books_are_untouched)
{
    const folder_state before = state_of(home);
    expect_every_birthday(run({"-a", "-u"}));
    EXPECT_EQ(state_of(home), before);
}

TEST_F(fixture_homes, books_held_open_by_their_programs_are_read_and_untouched)
{
    books_while_open();
    const folder_state before = state_of(home);
    expect_every_birthday(run({"-a", "-u"}));
    EXPECT_EQ(state_of(home), before);
}

TEST_F(fixture_homes, the_reports_name_the_book_and_the_contact)
{
    const std::string profile = (home / fixture_profile).string();
    const std::string personal = (home / ".local/share/evolution/addressbook/system/contacts.db").string();
    const finished_run result = run({"-a", "-u"});
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.err,
              "tarnel-import: " + profile +
                  "/abook.sqlite: skipped \"Claire Dubois\": the birthday \"--1224\" has no year\n"
                  "tarnel-import: " +
                  profile +
                  "/abook-1.sqlite: skipped \"Ole Schmidt\": the birthday \"--0615\" has no year\n"
                  "tarnel-import: " +
                  personal +
                  ": skipped \"Sam Whitfield\": the birthday \"--0614\" has no year\n"
                  "tarnel-import: " +
                  personal +
                  ": skipped \"Priya Raman\": the birthday \"1604-09-03\" has no year "
                  "(X-APPLE-OMIT-YEAR)\n"
                  "tarnel-import: 40 cards read, 31 birthdays written, 4 cards skipped\n");
}

// An older profile: cards kept without _vCard, their dates in parts.
TEST_F(fixture_homes, a_profile_of_older_cards_is_read_as_its_program_reads_it)
{
    const fs::path profile = home / fixture_profile;
    fs::remove(profile / "abook.sqlite-wal");
    fs::copy_file(address_book_fixtures / "thunderbird/legacy/abook.sqlite", profile / "abook.sqlite",
                  fs::copy_options::overwrite_existing);
    const finished_run result = run({"-a", "-u"});
    EXPECT_EQ(result.status, exited(0)) << result.err;
    for (const expected_birthday &birthday : expected_birthdays("thunderbird/legacy")) {
        SCOPED_TRACE(birthday.name);
        if (has_year(birthday))
            EXPECT_NE(result.out.find("\n" + data_line(birthday) + "\n"), std::string::npos) << result.out;
        else
            EXPECT_NE(result.err.find("skipped \"" + birthday.name + "\""), std::string::npos) << result.err;
    }
    EXPECT_NE(result.out.find("\n7.3.1958 Wolfgang Altmann\n"), std::string::npos) << result.out;
}

// A home another user may only read, as a backup or another account's: the
// books are found and read, and nothing is left beside them.
TEST_F(fixture_homes, a_home_that_may_only_be_read_is_read_whole)
{
    books_while_open();
    program_options o = options({"-a", "-u"});
    // Root may write anywhere: the import runs as nobody, from a copy it can reach.
    const program_copy_for_others program(TARNEL_IMPORT_BINARY);
    run_as_nobody(o, program, dir.path());
    read_only_home();
    const folder_state before = state_of(home);
    const finished_run result = run_to_end(o);
    const folder_state after = state_of(home);
    writable_home();
    expect_every_birthday(result);
    EXPECT_EQ(after, before);
}

TEST_F(fixture_homes, list_shows_every_book_with_its_counts)
{
    const std::string profile = (home / fixture_profile).string();
    const std::string evolution = (home / ".local/share/evolution/addressbook").string();
    const std::string listing = "thunderbird\tPersonal Address Book\t" + profile +
                                "/abook.sqlite\t13 cards\t11 birthdays\n"
                                "thunderbird\tFamily\t" +
                                profile +
                                "/abook-1.sqlite\t6 cards\t4 birthdays\n"
                                "thunderbird\tCollected Addresses\t" +
                                profile +
                                "/history.sqlite\t1 card\t0 birthdays\n"
                                "evolution\tPersonal\t" +
                                evolution +
                                "/system/contacts.db\t14 cards\t11 birthdays\n"
                                "evolution\tFamily\t" +
                                evolution + "/family-book/contacts.db\t6 cards\t5 birthdays\n";
    const folder_state before = state_of(home);
    const finished_run listed = run({"-l"});
    EXPECT_EQ(listed.status, exited(0)) << listed.err;
    EXPECT_EQ(listed.out, listing);
    EXPECT_EQ(state_of(home), before);
    books_while_open();
    EXPECT_EQ(run({"-l", "-a"}).out, listing);
}

}  // namespace
