// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import as built on the real address books of Thunderbird and
// Evolution: copies of them, in the test's own folder, with every byte of its
// output checked against what the programs that made the books show; the
// books' folders left exactly as they were, while they are locked, after a
// crash, and when the user may only read them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness/another_user.h"
#include "harness/child_process.h"
#include "harness/temp_dir.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = TARNEL_SOURCE_DIR "/tests/data/addressbooks";

// One contact of a fixture's expected.json.
struct expected_contact {
    std::string book, name, date, reason;
};

// The objects of one array of an expected.json, each with the string values
// of its keys (the files hold no nested objects there, and no escapes).
std::vector<std::map<std::string, std::string>> json_objects(const std::string &json,
                                                             const std::string &array)
{
    std::vector<std::map<std::string, std::string>> objects;
    const auto start = json.find("\"" + array + "\": [");
    if (start == std::string::npos)
        return objects;
    const auto end = json.find(']', start);
    for (auto open = json.find('{', start); open < end; open = json.find('{', open + 1)) {
        const std::string text = json.substr(open, json.find('}', open) - open);
        std::map<std::string, std::string> values;
        for (std::size_t at = text.find('"'); at != std::string::npos;) {
            const std::size_t key_end = text.find('"', at + 1);
            const std::string key = text.substr(at + 1, key_end - at - 1);
            std::size_t next = key_end + 1;
            if (text.compare(next, 3, ": \"") == 0) {
                const std::size_t value_end = text.find('"', next + 3);
                values[key] = text.substr(next + 3, value_end - next - 3);
                next = value_end + 1;
            }
            const std::size_t comma = text.find(',', next);
            at = comma == std::string::npos ? std::string::npos : text.find('"', comma);
        }
        objects.push_back(values);
    }
    return objects;
}

// The name in "tarnel-import: BOOK: skipped "NAME": the birthday "VALUE" has
// no year", with " (X-APPLE-OMIT-YEAR)" or not; empty for any other line.
std::string skipped_without_year(const std::string &line, const std::string &book)
{
    const std::string start = "tarnel-import: " + book + ": skipped \"";
    const std::string middle = "\": the birthday \"";
    if (!line.starts_with(start))
        return {};
    const std::size_t name_end = line.find(middle, start.size());
    if (name_end == std::string::npos)
        return {};
    const std::size_t value = name_end + middle.size();
    const std::size_t value_end = line.find('"', value);
    if (value_end == std::string::npos ||
        line.substr(value, value_end - value).find_first_not_of("-0123456789") != std::string::npos)
        return {};
    const std::string rest = line.substr(value_end);
    if (rest != "\" has no year" && rest != "\" has no year (X-APPLE-OMIT-YEAR)")
        return {};
    return line.substr(start.size(), name_end - start.size());
}

// A book of a fixture: its name, its file under the folder, what it holds.
struct fixture_book {
    std::string name;
    fs::path file;
    int contacts = 0;
    std::vector<expected_contact> birthdays;  // a date "YYYY-MM-DD", or "--MM-DD" for none
};

std::vector<fixture_book> fixture_books(const fs::path &expected, bool evolution)
{
    const std::string json = read_file(expected);
    std::vector<fixture_book> books;
    for (auto &book : json_objects(json, "books")) {
        if (evolution)
            books.push_back({book["display_name"], fs::path(book["dir"]) / "contacts.db", 0, {}});
        else
            books.push_back({book["name"],
                             book["file"],
                             std::stoi(json.substr(json.find("\"contacts\":", json.find(book["file"])) + 11)),
                             {}});
    }
    for (auto &birthday : json_objects(json, "birthdays"))
        for (fixture_book &book : books)
            if (book.name == birthday["book"]) {
                book.birthdays.push_back({birthday["book"], birthday["name"], birthday["date"], {}});
                if (evolution)
                    ++book.contacts;
            }
    if (evolution)
        for (auto &other : json_objects(json, "without_birthday"))
            for (fixture_book &book : books)
                if (book.name == other["book"] && other["reason"] != "contact list")
                    ++book.contacts;
    return books;
}

// The data file lines of the birthdays with a year, in the order written.
std::string dated_lines(const std::vector<expected_contact> &birthdays)
{
    std::vector<std::tuple<int, int, std::string, std::string>> lines;
    for (const expected_contact &b : birthdays) {
        if (b.date.starts_with("--"))
            continue;
        const int year = std::stoi(b.date.substr(0, 4)), month = std::stoi(b.date.substr(5, 2)),
                  day = std::stoi(b.date.substr(8, 2));
        lines.emplace_back(month, day, b.name,
                           std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) +
                               " " + b.name + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto &line : lines)
        text += std::get<3>(line);
    return text;
}

std::size_t undated(const std::vector<expected_contact> &birthdays)
{
    return static_cast<std::size_t>(
        std::count_if(birthdays.begin(), birthdays.end(),
                      [](const expected_contact &b) { return b.date.starts_with("--"); }));
}

std::string counted(std::size_t count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A writable copy of a folder of the fixtures.
fs::path copy_of(const fs::path &from, const fs::path &to)
{
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    for (const auto &entry : fs::recursive_directory_iterator(to))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    return to;
}

// What tells that a folder is as it was: the names in it, and each file's
// bytes, size, and times of change.
using folder_state = std::map<std::string, std::tuple<off_t, long, long, long, long, mode_t, std::string>>;

folder_state state_of(const fs::path &folder)
{
    folder_state state;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        struct stat status;
        EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
        state[fs::relative(entry.path(), folder).string()] = {
            status.st_size,
            status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec,
            status.st_ctim.tv_nsec,
            status.st_mode,
            S_ISREG(status.st_mode) ? read_file(entry.path()) : std::string()};
    }
    return state;
}

std::vector<std::string> names_in(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class book_program : public testing::Test {
protected:
    book_program()
    {
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    }

    // The program with the day faked, and its copies in a temporary folder of the test's own.
    program_options options(std::vector<std::string> args) const
    {
        program_options o(TARNEL_IMPORT_BINARY, std::move(args), dir.path());
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        o.env.push_back({"TMPDIR", tmp.string()});
        return o;
    }
    finished_run run(const program_options &o) const
    {
        const finished_run result = run_to_end(o);
        EXPECT_EQ(names_in(tmp), std::vector<std::string>{}) << "a copy of a book was left behind";
        return result;
    }
    finished_run run(std::vector<std::string> args) const
    {
        return run(options(std::move(args)));
    }

    // What the program prints for one book of the fixtures, read with -u.
    void expect_book(const fixture_book &book, const fs::path &path) const
    {
        SCOPED_TRACE(path.string());
        const finished_run result = run({"-u", path.string()});
        const std::string written = dated_lines(book.birthdays);
        EXPECT_EQ(result.status, exited(written.empty() ? 1 : 0));
        EXPECT_EQ(result.out, written.empty() ? "" : data_file(written));
        std::vector<std::string> err = lines_of(result.err);
        ASSERT_FALSE(err.empty()) << result.err;
        const std::size_t without_year = undated(book.birthdays);
        const std::size_t dated = book.birthdays.size() - without_year;
        EXPECT_EQ(err.back(), "tarnel-import: " + counted(static_cast<std::size_t>(book.contacts), "card") +
                                  " read, " + counted(dated, "birthday") + " written, " +
                                  counted(without_year, "card") + " skipped");
        err.pop_back();
        if (written.empty()) {
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back(),
                      "tarnel-import: no birthday to write, so nothing is written to standard output");
            err.pop_back();
        }
        // Each birthday without a year is reported, by the book and the contact's name.
        std::multiset<std::string> reported, expected;
        for (const std::string &line : err) {
            const std::string name = skipped_without_year(line, path.string());
            EXPECT_NE(name, "") << line;
            reported.insert(name);
        }
        for (const expected_contact &b : book.birthdays)
            if (b.date.starts_with("--"))
                expected.insert(b.name);
        EXPECT_EQ(reported, expected);
    }

    temp_dir dir{"tarnel-books"};
    fs::path tmp = dir.file("tmp");
};

std::vector<fixture_book> thunderbird_books()
{
    return fixture_books(fixtures / "thunderbird/expected.json", false);
}
std::vector<fixture_book> evolution_books()
{
    return fixture_books(fixtures / "evolution/expected.json", true);
}

const fs::path profile = ".thunderbird/1v5qvck0.default-esr";
const fs::path evolution_books_folder = ".local/share/evolution/addressbook";

// ---------------------------------------------------------------------------
// What the books hold.

TEST_F(book_program, every_thunderbird_book_gives_its_birthdays_as_thunderbird_shows_them)
{
    const std::vector<fixture_book> books = thunderbird_books();
    ASSERT_EQ(books.size(), 3u);
    const fs::path home = copy_of(fixtures / "thunderbird/home", dir.file("home"));
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    std::vector<std::string> all{"-u"};
    std::vector<expected_contact> every;
    for (const fixture_book &book : books) {
        expect_book(book, home / profile / book.file);
        // Taken while Thunderbird held them: the newest cards only in the -wal.
        expect_book(book, open / book.file);
        all.push_back((open / book.file).string());
        every.insert(every.end(), book.birthdays.begin(), book.birthdays.end());
    }
    // All of them at once.
    const finished_run result = run(all);
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.out, data_file(dated_lines(every)));
}

TEST_F(book_program, a_legacy_thunderbird_card_gives_its_birthday_from_its_properties)
{
    const std::vector<fixture_book> books =
        fixture_books(fixtures / "thunderbird/legacy/expected.json", false);
    ASSERT_EQ(books.size(), 1u);
    const fs::path legacy = copy_of(fixtures / "thunderbird/legacy", dir.file("legacy"));
    expect_book(books[0], legacy / "abook.sqlite");
}

TEST_F(book_program, every_evolution_book_gives_its_birthdays_as_evolution_shows_them)
{
    const std::vector<fixture_book> books = evolution_books();
    ASSERT_EQ(books.size(), 2u);
    const fs::path home = copy_of(fixtures / "evolution/home", dir.file("home"));
    const fs::path open = copy_of(fixtures / "evolution/while-open", dir.file("while-open"));
    for (const fixture_book &book : books) {
        expect_book(book, home / book.file);
        expect_book(book, open / book.file.parent_path().filename() / "contacts.db");
    }
}

TEST_F(book_program, a_book_is_told_by_its_content_whatever_its_name_and_through_a_link)
{
    const fixture_book family = thunderbird_books()[1];
    ASSERT_EQ(family.file, "abook-1.sqlite");
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    // The -wal is the one beside the link's target.
    fs::create_directories(dir.file("elsewhere"));
    fs::create_symlink(open / family.file, dir.file("elsewhere/family.vcf"));
    expect_book(family, dir.file("elsewhere/family.vcf"));
    fs::copy_file(open / family.file, dir.file("backup"));
    fs::copy_file(open / (family.file.string() + "-wal"), dir.file("backup-wal"));
    expect_book(family, dir.file("backup"));
}

// ---------------------------------------------------------------------------
// The user's files.

TEST_F(book_program, a_books_folder_is_left_exactly_as_it_was)
{
    const fs::path home = copy_of(fixtures / "thunderbird/home", dir.file("home"));
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    const fs::path evolution = copy_of(fixtures / "evolution/home", dir.file("evolution"));
    for (const auto &[folder, book] : {std::pair{home / profile, std::string("abook.sqlite")},
                                       {open, "abook.sqlite"},
                                       {open, "history.sqlite"},
                                       {evolution / evolution_books_folder / "system", "contacts.db"}}) {
        SCOPED_TRACE(book);
        const folder_state before = state_of(folder);
        const finished_run result = run({(folder / book).string()});
        EXPECT_EQ(result.status, exited(book == "history.sqlite" ? 1 : 0)) << result.err;
        EXPECT_EQ(state_of(folder), before);
    }
}

// A user who may only read the profile: no -shm, no lock, nothing written
// beside the book. Run as nobody where the test is root.
TEST_F(book_program, a_book_in_a_folder_the_user_may_only_read_is_read_and_left_alone)
{
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    for (const auto &entry : fs::directory_iterator(open))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(open, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const folder_state before = state_of(open);

    // The copies go to the test's temporary folder, which every user may write.
    program_options o = options({"-u", (open / "abook-1.sqlite").string()});
    const program_copy_for_others program(TARNEL_IMPORT_BINARY);
    run_as_nobody(o, program, dir.path());
    const finished_run result = run(o);
    EXPECT_EQ(result.status, exited(0)) << result.err;
    EXPECT_EQ(result.out, data_file(dated_lines(thunderbird_books()[1].birthdays)));
    EXPECT_EQ(state_of(open), before);
}

// Thunderbird holds an exclusive lock on its books for as long as it runs,
// and the newest cards are only in the -wal: the book is still read, whole.
TEST_F(book_program, a_book_locked_by_another_connection_is_read_with_its_newest_cards)
{
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    const std::string book = (open / "abook-1.sqlite").string();
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(book.c_str(), &holder), SQLITE_OK);
    char *error = nullptr;
    const std::string add =
        "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
        "INSERT INTO properties VALUES ('new-card', '_vCard', "
        "'BEGIN:VCARD' || char(13, 10) || 'VERSION:4.0' || char(13, 10) || 'FN:Neue Karte' || char(13, 10) ||"
        "'BDAY;VALUE=DATE:20010203' || char(13, 10) || 'END:VCARD' || char(13, 10)); COMMIT;";
    ASSERT_EQ(sqlite3_exec(holder, add.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;

    // Any other open of the book, read-only included, finds it locked.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(book.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "SELECT count(*) FROM properties", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(other);

    const folder_state before = state_of(open);
    const finished_run result = run({"-u", book});
    EXPECT_EQ(result.status, exited(0)) << result.err;
    EXPECT_EQ(result.out, data_file("31.1.2015 Lena Schmidt\n"
                                    "3.2.2001 Neue Karte\n"
                                    "29.2.1924 Opa Karl\n"
                                    "5.5.1950 Mama\n"
                                    "1.9.1958 Ágnes Kovács\n"));
    EXPECT_TRUE(result.err.ends_with("tarnel-import: 7 cards read, 5 birthdays written, 1 card skipped\n"))
        << result.err;
    EXPECT_EQ(state_of(open), before);
    sqlite3_close(holder);
}

// A crash in the middle of a write leaves a hot journal beside the book: the
// copy is rolled back, and the book and its journal stay as they are.
TEST_F(book_program, a_book_left_with_a_hot_journal_reads_as_before_the_crash)
{
    const fs::path home = copy_of(fixtures / "evolution/home", dir.file("home"));
    const fs::path folder = home / evolution_books_folder / "system";
    const std::string book = (folder / "contacts.db").string();
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Pages go to the file before the commit, then the process dies.
        sqlite3 *db = nullptr;
        if (sqlite3_open(book.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(
                db,
                "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN;"
                "UPDATE folder_id SET vcard = 'BEGIN:VCARD' || char(13, 10) || 'FN:Garbage' || "
                "char(13, 10) || 'BDAY:2000-01-01' || char(13, 10) || 'END:VCARD' || hex(randomblob(2000));",
                nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(folder / "contacts.db-journal"));
    ASSERT_GT(fs::file_size(folder / "contacts.db-journal"), 0u);

    const folder_state before = state_of(folder);
    expect_book(evolution_books()[0], book);
    EXPECT_EQ(state_of(folder), before);
}

// ---------------------------------------------------------------------------
// Databases that are no book, and broken ones.

TEST_F(book_program, a_database_that_is_no_book_or_is_broken_fails_and_leaves_the_output_alone)
{
    const fs::path out = dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n");
    const fs::path other = dir.file("places.sqlite");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::string book = read_file(fixtures / "thunderbird/legacy/abook.sqlite");
    const fs::path truncated = dir.write_file("truncated.sqlite", book.substr(0, book.size() / 3));
    const fs::path encrypted =
        dir.write_file("encrypted.sqlite", book.substr(0, 16) + std::string(book.size() - 16, '\x5A'));
    const fs::path vcard = dir.write_file("a.vcf", "BEGIN:VCARD\nFN:Ann\nBDAY:1980-01-02\nEND:VCARD\n");
    const std::string tail = "tarnel-import: not every input could be read, so " + out.string() +
                             " is left as it was\n"
                             "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n";
    for (const auto &[input, message] :
         {std::pair{other, other.string() + " holds no address book that tarnel-import can read"},
          {truncated, "cannot read " + truncated.string() + ": database disk image is malformed"},
          {encrypted, "cannot read " + encrypted.string() + ": file is not a database"}}) {
        SCOPED_TRACE(input.string());
        const finished_run result = run({"-o", out.string(), vcard.string(), input.string()});
        EXPECT_EQ(result.status, exited(1));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tarnel-import: " + message + "\n" + tail);
        EXPECT_EQ(read_file(out), earlier_comment + "24.12.1980 Old\n");
    }
}

// ---------------------------------------------------------------------------
// Books built here, as no program would write them.

// Runs the statements on a new database at `path`.
void make_book(const fs::path &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

const std::string thunderbird_tables = "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
                                       "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT);";
const std::string crlf = " || char(13, 10) || ";

// A _vCard row of Thunderbird's whose NOTE is `note_bytes` long, made by SQLite.
std::string card_row(const std::string &uid, const std::string &name, const std::string &birthday,
                     int note_bytes = 0)
{
    return "INSERT INTO properties VALUES ('" + uid + "', '_vCard', 'BEGIN:VCARD'" + crlf + "'FN:" + name +
           "'" + crlf +
           (note_bytes ? "'NOTE:' || printf('%.*c', " + std::to_string(note_bytes) + ", 'x')" + crlf : "") +
           "'BDAY:" + birthday + "'" + crlf + "'END:VCARD'" + crlf + "'');";
}

// The same rows (SQL expressions of a card's text), each the _vCard of a
// card of a Thunderbird book and the vcard of a contact of an Evolution book;
// their ids are 'c0', 'c1' ..., or the SQL expressions `ids` where given.
std::vector<std::pair<std::string, std::string>> books_of_rows(const std::vector<std::string> &rows,
                                                               const std::vector<std::string> &ids = {})
{
    std::string thunderbird = thunderbird_tables,
                evolution = "CREATE TABLE folders (folder_id TEXT PRIMARY KEY);"
                            "CREATE TABLE folder_id (uid TEXT PRIMARY KEY, vcard TEXT);";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string id = i < ids.size() ? ids[i] : "'c" + std::to_string(i) + "'";
        thunderbird += "INSERT INTO properties VALUES (" + id + ", '_vCard', " + rows[i] + ");";
        evolution += "INSERT INTO folder_id VALUES (" + id + ", " + rows[i] + ");";
    }
    return {{"abook.sqlite", thunderbird}, {"contacts.db", evolution}};
}

// Each row is read alone: one that would fold into the card before it, or
// that holds two cards, is that contact's, told of and skipped.
TEST_F(book_program, a_row_that_is_not_exactly_one_card_is_told_of_and_skipped)
{
    const std::vector<std::string> rows = {
        "'BEGIN:VCARD'" + crlf + "'FN:Anna'" + crlf + "'BDAY:19850314'" + crlf + "'END:VCARD'",
        "' BEGIN:VCARD'" + crlf + "'FN:Folded On'" + crlf + "'BDAY:19800101'" + crlf + "'END:VCARD'",
        "'BEGIN:VCARD'" + crlf + "'FN:First'" + crlf + "'END:VCARD'" + crlf + "'BEGIN:VCARD'" + crlf +
            "'FN:Injected'" + crlf + "'BDAY:19700101'" + crlf + "'END:VCARD'",
        "'BEGIN:VCARD'" + crlf + "'FN:Open'" + crlf + "'BDAY:19750505'",
        "'BEGIN:VCARD'" + crlf + "'FN:Berta'" + crlf + "'BDAY:19860415'" + crlf + "'END:VCARD'",
    };
    for (const auto &[file, sql] : books_of_rows(rows)) {
        SCOPED_TRACE(file);
        const fs::path book = dir.file(file);
        make_book(book, sql);
        const finished_run result = run({"-u", book.string()});
        EXPECT_EQ(result.status, exited(0));
        EXPECT_EQ(result.out, data_file("14.3.1985 Anna\n15.4.1986 Berta\n"));
        const std::string skipped = "tarnel-import: " + book.string() + ": skipped ";
        EXPECT_EQ(
            result.err,
            skipped +
                "\"Folded On\": its row in the book begins with a blank, as if it went on from another\n" +
                skipped + "\"Injected\": its row in the book holds 2 cards\n" + skipped +
                "\"Open\": the card has no END:VCARD line\n"
                "tarnel-import: 5 cards read, 2 birthdays written, 3 cards skipped\n");
    }
}

// A row whose card id or property name is larger than SQLite reads a value
// at all is not read, and the rest of the book is written. A card too large
// to read is skipped, as one whose value is too large; a name that long is
// of no property a card is made of, even on a row apart, and Evolution reads
// no uid: those cards are read. Nothing is left beside the book.
TEST_F(book_program, a_row_whose_id_or_name_is_too_large_loses_no_other_card)
{
    const std::string huge = "printf('%.*c', 140000000, 'x')";
    const auto card = [](const std::string &name, const std::string &birthday) {
        return "'BEGIN:VCARD'" + crlf + "'FN:" + name + "'" + crlf + "'BDAY:" + birthday + "'" + crlf +
               "'END:VCARD'";
    };
    const std::vector<std::string> rows = {card("Anna", "19850314"), card("Huge", "19700101"),
                                           card("Berta", "19860415")};
    const auto thunderbird = books_of_rows(rows, {"'c0'", huge})[0],
               evolution = books_of_rows(rows, {"'c0'", huge})[1];
    const std::string skipped = ": skipped a card: it is larger than 64 MiB\n";
    const struct {
        const char *what;
        std::string file, sql, skipped, written;
    } cases[] = {
        {"Thunderbird, a card's id", thunderbird.first, thunderbird.second, skipped,
         "14.3.1985 Anna\n15.4.1986 Berta\n"},
        {"Thunderbird, a property's name", thunderbird.first,
         books_of_rows(rows)[0].second + "INSERT INTO properties VALUES ('c1', " + huge + ", 'x');", "",
         "1.1.1970 Huge\n14.3.1985 Anna\n15.4.1986 Berta\n"},
        {"Evolution, a contact's uid", evolution.first, evolution.second, "",
         "1.1.1970 Huge\n14.3.1985 Anna\n15.4.1986 Berta\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.file(c.what), book = folder / c.file;
        fs::create_directories(folder);
        make_book(book, c.sql);
        const finished_run result = run({"-u", book.string()});
        EXPECT_EQ(result.status, exited(0));
        EXPECT_EQ(result.out, data_file(c.written));
        const int skips = c.skipped.empty() ? 0 : 1;
        EXPECT_EQ(result.err, (skips ? "tarnel-import: " + book.string() + c.skipped : "") +
                                  "tarnel-import: 3 cards read, " + std::to_string(3 - skips) +
                                  " birthdays written, " + counted(skips, "card") + " skipped\n");
        EXPECT_EQ(names_in(folder), std::vector<std::string>{c.file});
        fs::remove_all(folder);
    }
}

// A contact with a date of death, in either form, is a card of the book and
// no birthday, in Thunderbird's book and in Evolution's.
TEST_F(book_program, a_contact_with_a_date_of_death_is_skipped_and_counted_as_a_card)
{
    const std::vector<std::string> rows = {
        "'BEGIN:VCARD'" + crlf + "'VERSION:4.0'" + crlf + "'FN:Anna'" + crlf + "'BDAY:19850314'" + crlf +
            "'END:VCARD'",
        "'BEGIN:VCARD'" + crlf + "'VERSION:4.0'" + crlf + "'FN:Ada Lovelace'" + crlf + "'BDAY:18151210'" +
            crlf + "'DEATHDATE:18521127'" + crlf + "'END:VCARD'",
        "'BEGIN:VCARD'" + crlf + "'VERSION:3.0'" + crlf + "'FN:Old Friend'" + crlf +
            "'X-DEATHDATE:2020-02-02'" + crlf + "'BDAY:1930-01-01'" + crlf + "'END:VCARD'",
    };
    for (const auto &[file, sql] : books_of_rows(rows)) {
        SCOPED_TRACE(file);
        const fs::path book = dir.file(file);
        make_book(book, sql);
        const std::string skipped = "tarnel-import: " + book.string() + ": skipped ";
        const std::string reasons = skipped + "\"Ada Lovelace\": died on 18521127\n" + skipped +
                                    "\"Old Friend\": died on 2020-02-02\n";
        const finished_run result = run({"-u", book.string()});
        EXPECT_EQ(result.status, exited(0));
        EXPECT_EQ(result.out, data_file("14.3.1985 Anna\n"));
        EXPECT_EQ(result.err, reasons + "tarnel-import: 3 cards read, 1 birthday written, 2 cards skipped\n");
        const finished_run listed = run({"-l", book.string()});
        EXPECT_EQ(listed.status, exited(0));
        EXPECT_EQ(listed.out,
                  std::string("file\t") + file + "\t" + book.string() + "\t3 cards\t1 birthday\n");
        EXPECT_EQ(listed.err, reasons);
    }
}

// An older Thunderbird book has no index on the card, and its cards no
// _vCard: their rows, shuffled, are read in one pass by card.
TEST_F(book_program, an_older_thunderbird_book_without_its_index_is_read_whole)
{
    const fs::path book = dir.file("abook.mab.sqlite");
    make_book(book, thunderbird_tables +
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000),"
                        " p(name, value) AS (VALUES ('DisplayName', NULL), ('BirthYear', '1970'),"
                        " ('BirthMonth', '1'), ('BirthDay', '2'), ('PrimaryEmail', 'p@example.org'))"
                        " INSERT INTO properties SELECT 'card' || i, p.name,"
                        " coalesce(p.value, printf('Person %04d', i)) FROM n, p"
                        " ORDER BY (i * 7919 + length(p.name) * 104729) % 10007;");
    std::string written;
    for (int i = 1; i <= 2000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "2.1.1970 Person %04d\n", i);
        written += line;
    }
    const finished_run result = run({"-u", book.string()});
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.out, data_file(written));
    EXPECT_EQ(result.err, "tarnel-import: 2000 cards read, 2000 birthdays written, 0 cards skipped\n");
}

// Running out of memory on a book: a card larger than a card may be is
// skipped unread, as in a file; memory that runs out otherwise fails the
// book alone. Either way the copy is gone (run() checks the temporary folder).
TEST_F(book_program, a_book_under_a_memory_limit_ends_cleanly_and_leaves_no_copy)
{
#ifdef TARNEL_SANITIZE
    GTEST_SKIP() << "under an address space limit the sanitized program cannot even start (ASan reserves "
                    "terabytes of shadow memory), and ASan reports a failed allocation itself";
#endif
    const fs::path out = dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n");
    auto limited = [&](const std::string &kib, const fs::path &book) {
        program_options o("/bin/sh",
                          {"-c", "ulimit -v " + kib + " && exec \"$0\" \"$@\"", TARNEL_IMPORT_BINARY, "-o",
                           out.string(), book.string()},
                          dir.path());
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        o.env.push_back({"TMPDIR", tmp.string()});
        return run(o);
    };
    const fs::path huge = dir.file("huge.sqlite");
    make_book(huge, thunderbird_tables + card_row("a", "Anna", "19850314") +
                        card_row("b", "Huge", "19700101", 100000000) + card_row("c", "Carl", "19860415"));
    finished_run result = limited("400000", huge);
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tarnel-import: " + huge.string() +
                              ": skipped a card: it is larger than 64 MiB\n"
                              "tarnel-import: 3 cards read, 2 birthdays written, 1 card skipped\n");
    EXPECT_EQ(read_file(out), data_file("14.3.1985 Anna\n15.4.1986 Carl\n"));
    fs::remove(huge);

    // A card that may be read, in less memory than reading it takes.
    dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n");
    const fs::path large = dir.file("large.sqlite");
    make_book(large, thunderbird_tables + card_row("a", "Anna", "19850314") +
                         card_row("b", "Large", "19700101", 40000000));
    result = limited("130000", large);
    EXPECT_EQ(result.status, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tarnel-import: cannot read " + large.string() +
                              ": reading it takes more memory than an address book can need\n"
                              "tarnel-import: not every input could be read, so " +
                              out.string() +
                              " is left as it was\n"
                              "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
    EXPECT_EQ(read_file(out), earlier_comment + "24.12.1980 Old\n");
}

// ---------------------------------------------------------------------------
// Signals.

// strace delivers the signal at a read of the book's copy or of the copy by
// SQLite: the copy goes, and the signal ends the program.
TEST_F(book_program, a_signal_while_a_book_is_read_leaves_no_copy)
{
    const fs::path open = copy_of(fixtures / "thunderbird/while-open", dir.file("while-open"));
    const folder_state before = state_of(open);
    for (const auto &[name, number] :
         {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}}) {
        for (const char *when : {"2", "30"}) {
            SCOPED_TRACE(std::string(name) + " at pread64 " + when);
            program_options o("/usr/bin/strace",
                              {"-o", "/dev/null", "-e", "trace=pread64", "-e",
                               std::string("inject=pread64:signal=") + name + ":when=" + when,
                               TARNEL_IMPORT_BINARY, (open / "abook.sqlite").string()},
                              dir.path());
            o.env.push_back({"TMPDIR", tmp.string()});
            const finished_run result = run(o);
            EXPECT_EQ(result.status, killed_by(number)) << result.err;
        }
    }
    EXPECT_EQ(state_of(open), before);
}

}  // namespace
