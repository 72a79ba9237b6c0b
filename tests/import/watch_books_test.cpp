// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch on copies of real SQLite address books beside a real
// tile: a contact added through sqlite3, by a connection that holds the book
// open as Thunderbird and Evolution do, reaches the tile; a book removed is
// told once, and read again when it comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "book_homes.h"
#include "folder_events.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = TARNEL_SOURCE_DIR "/tests/data/addressbooks";
const fs::path sqlite3_program = "/usr/bin/sqlite3";

// A writable copy of a folder of the fixtures.
fs::path copy_of(const fs::path &from, const fs::path &to)
{
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    for (const auto &entry : fs::recursive_directory_iterator(to))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    return to;
}

// The birthdays in a data file: its lines but the opening comment.
int birthdays_in(const std::string &path)
{
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
}

// One sqlite3 that keeps a book open and takes its statements through a pipe,
// as long as the test lasts; each batch ends in a line that tells it is done.
class holder {
public:
    holder(tiles &t, const fs::path &book, const std::string &name) : pipe(t.dir().file(name + ".sql"))
    {
        if (mkfifo(pipe.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + pipe.string());
        // Open for both, so that neither side waits for the other.
        fd = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
        program_options options(sqlite3_program, {"-batch", book.string()}, t.dir().path());
        options.stdin_path = pipe;
        process = &t.start_program(options);
    }
    ~holder()
    {
        close(fd);
    }
    holder(const holder &) = delete;
    holder &operator=(const holder &) = delete;

    // Runs the statements and returns once sqlite3 has.
    bool run(const std::string &statements)
    {
        const std::string done = "done " + std::to_string(++batches);
        const std::string text = statements + "\nSELECT '" + done + "';\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        return process->wait_for_output(output_stream::standard_output, done + "\n");
    }
    std::string errors() const
    {
        return process->stderr_bytes();
    }

private:
    fs::path pipe;
    int fd = -1;
    child_process *process = nullptr;
    int batches = 0;
};

// A vCard as SQL text, its lines ended by CR LF.
std::string sql_vcard(const std::vector<std::string> &lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? " || char(13, 10) || '" : "'") + lines[i] + "'";
    return text + " || char(13, 10)";
}

// Counts the copies of books made in a folder: each pass copies every book it reads.
struct copies_in : folder_events {
    explicit copies_in(const fs::path &folder)
        : folder_events(folder, IN_CREATE | IN_ONLYDIR, [](const inotify_event &event) {
              return (event.mask & IN_ISDIR) && event.len > 0 &&
                     std::string_view(event.name).starts_with("tarnel-import.");
          })
    {}
};

class watching_books : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(sqlite3_program))
            GTEST_SKIP() << "no " << sqlite3_program;
        out = t.dir().write_file("out/data", earlier_comment + "1.1.2000 Old\n").string();
    }

    // The watcher on one book and a tile of its output, once both have loaded the first import.
    void start(const fs::path &book)
    {
        tile = &t.start({"-f", out});
        watcher = &t.start_program(t.import_options({"-w", book.string(), "-o", out}));
        ASSERT_TRUE(tile->wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\nLoaded "))
            << watcher->stderr_bytes();
        first = birthdays_in(out);
        ASSERT_TRUE(tile->wait_for_output(output_stream::standard_output,
                                          "Loaded " + std::to_string(first) + " birthdays\n"));
    }

    tiles t;
    std::string out;
    child_process *tile = nullptr;
    child_process *watcher = nullptr;
    int first = 0;
};

TEST_F(watching_books, a_contact_added_to_a_thunderbird_book_held_open_reaches_the_tile)
{
    const fs::path folder = copy_of(fixtures / "thunderbird/while-open", t.dir().file("profile"));
    const fs::path book = folder / "abook.sqlite";
    // Held as Thunderbird holds it: an exclusive lock for the whole session,
    // and the new rows only in the -wal.
    holder thunderbird(t, book, "thunderbird");
    ASSERT_TRUE(thunderbird.run("PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM properties;"))
        << thunderbird.errors();
    start(book);

    ASSERT_TRUE(thunderbird.run(
        "INSERT INTO properties (card, name, value) VALUES ('a1b2c3d4-0000-4000-8000-000000000001', "
        "'_vCard', " +
        sql_vcard({"BEGIN:VCARD", "VERSION:4.0", "FN:Nadia Watchman", "BDAY;VALUE=DATE:20010203",
                   "UID:a1b2c3d4-0000-4000-8000-000000000001", "END:VCARD"}) +
        ");"))
        << thunderbird.errors();
    EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output,
                                      "Loaded " + std::to_string(first + 1) + " birthdays\n"))
        << tile->stdout_bytes() << watcher->stderr_bytes();
    EXPECT_NE(read_file(out).find("3.2.2001 Nadia Watchman\n"), std::string::npos);
    EXPECT_EQ(thunderbird.errors(), "");
}

TEST_F(watching_books, a_contact_added_to_an_evolution_book_held_open_reaches_the_tile)
{
    const fs::path folder = copy_of(fixtures / "evolution/while-open/system", t.dir().file("system"));
    const fs::path book = folder / "contacts.db";
    holder evolution(t, book, "evolution");
    ASSERT_TRUE(evolution.run("SELECT count(*) FROM folder_id;")) << evolution.errors();
    start(book);

    ASSERT_TRUE(
        evolution.run("INSERT INTO folder_id (uid, vcard) VALUES ('pas-id-watched', " +
                      sql_vcard({"BEGIN:VCARD", "VERSION:3.0", "FN:Olek Watchman", "N:Watchman;Olek;;;",
                                 "BDAY:1977-11-12", "UID:pas-id-watched", "END:VCARD"}) +
                      ");"))
        << evolution.errors();
    EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output,
                                      "Loaded " + std::to_string(first + 1) + " birthdays\n"))
        << tile->stdout_bytes() << watcher->stderr_bytes();
    EXPECT_NE(read_file(out).find("12.11.1977 Olek Watchman\n"), std::string::npos);
}

TEST_F(watching_books, a_book_removed_is_told_once_and_read_again_when_it_comes_back)
{
    const fs::path folder = copy_of(fixtures / "thunderbird/while-open", t.dir().file("profile"));
    const fs::path book = folder / "abook.sqlite";
    const fs::path saved = copy_of(folder, t.dir().file("saved"));
    start(book);
    const std::string good = read_file(out);

    fs::remove(book);
    fs::remove(folder / "abook.sqlite-wal");
    const std::string gone = "cannot read " + book.string() + ": No such file or directory";
    ASSERT_TRUE(wait_until([&] { return watcher->stderr_bytes().find(gone) != std::string::npos; }))
        << watcher->stderr_bytes();
    // More changes beside it while it is gone: nothing more is told.
    const std::string told = watcher->stderr_bytes();
    ASSERT_TRUE(watcher->send_signal(SIGHUP));
    fs::copy_file(saved / "history.sqlite", folder / "history.sqlite", fs::copy_options::overwrite_existing);
    EXPECT_EQ(read_file(out), good);

    // Back as a sync tool or a restore puts it, with a contact more: the -wal
    // first, then the book by rename. (The connection stays open: on closing,
    // sqlite3 would fold the -wal into the book while it is copied.)
    holder restore(t, saved / "abook.sqlite", "restore");
    ASSERT_TRUE(
        restore.run("INSERT INTO properties (card, name, value) VALUES "
                    "('a1b2c3d4-0000-4000-8000-000000000002', '_vCard', " +
                    sql_vcard({"BEGIN:VCARD", "VERSION:4.0", "FN:Pia Restored", "BDAY;VALUE=DATE:19990909",
                               "UID:a1b2c3d4-0000-4000-8000-000000000002", "END:VCARD"}) +
                    ");"))
        << restore.errors();
    fs::copy_file(saved / "abook.sqlite-wal", folder / "abook.sqlite-wal");
    fs::copy_file(saved / "abook.sqlite", folder / "abook.sqlite.part");
    fs::rename(folder / "abook.sqlite.part", book);
    EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output,
                                      "Loaded " + std::to_string(first + 1) + " birthdays\n"))
        << tile->stdout_bytes() << watcher->stderr_bytes();
    EXPECT_NE(read_file(out).find("9.9.1999 Pia Restored\n"), std::string::npos);
    const std::string after = watcher->stderr_bytes();
    EXPECT_EQ(after.substr(0, told.size()), told);
    EXPECT_EQ(after.find(gone, told.size()), std::string::npos) << "told twice: " << after;
}

// With -a, a book that appears after the start is found and read: here
// Evolution's built-in book, in a home that had no book at all.
TEST_F(watching_books, with_address_books_a_book_made_later_is_found_and_read)
{
    const fs::path home = t.dir().file("home");
    fs::create_directories(home);
    tile = &t.start({"-f", out});
    program_options options = t.import_options({"--watch", "--address-books", "-o", out});
    options.home = home.string();
    options.env = {
        {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    watcher = &t.start_program(options);
    ASSERT_TRUE(wait_until([&] {
        return watcher->stderr_bytes().find("no address book found") != std::string::npos;
    })) << watcher->stderr_bytes();

    // Made elsewhere and moved into place whole, the folders above it new too.
    copy_of(fixtures / "evolution/while-open/system", home / "made/system");
    fs::create_directories(home / ".local/share/evolution/addressbook");
    fs::rename(home / "made/system", home / ".local/share/evolution/addressbook/system");
    EXPECT_TRUE(wait_until([&] {
        return read_file(out).find("22.3.1980 Anna Schmidt\n") != std::string::npos;
    })) << watcher->stderr_bytes();
    EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\nLoaded "))
        << watcher->stderr_bytes();

    // And a card added to it later reaches the tile as well: the book itself is watched now.
    const std::string before = read_file(out);
    holder evolution(t, home / ".local/share/evolution/addressbook/system/contacts.db", "evolution");
    ASSERT_TRUE(evolution.run("INSERT INTO folder_id (uid, vcard) VALUES ('pas-id-later', " +
                              sql_vcard({"BEGIN:VCARD", "VERSION:3.0", "FN:Lena Later", "BDAY:1966-06-16",
                                         "UID:pas-id-later", "END:VCARD"}) +
                              ");"))
        << evolution.errors();
    EXPECT_TRUE(wait_until([&] {
        return read_file(out).find("16.6.1966 Lena Later\n") != std::string::npos;
    })) << watcher->stderr_bytes();
}

// The guide's watcher line on a fresh account: the list kept by hand is
// written at once, and the first book, made later, joins it.
TEST_F(watching_books, with_a_list_and_no_book_yet_the_list_is_written_and_a_book_joins_later)
{
    const fs::path home = t.dir().file("home");
    fs::create_directories(home / ".tarnel");
    const std::string mine = t.dir().write_file("home/.tarnel/mine", "5.1.1940 Grandma\n").string();
    program_options options = t.import_options({"--watch", "-a", mine, "-o", out});
    options.home = home.string();
    options.env = {
        {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    watcher = &t.start_program(options);
    ASSERT_TRUE(wait_until([&] { return read_file(out).ends_with(")\n5.1.1940 Grandma\n"); }))
        << watcher->stderr_bytes();
    EXPECT_EQ(watcher->stderr_bytes().find("no address book"), std::string::npos) << watcher->stderr_bytes();

    fs::create_directories(home / ".local/share/contacts");
    t.dir().write_file("home/.local/share/contacts/ann.vcf",
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Later\r\nBDAY:1980-03-14\r\nEND:VCARD\r\n");
    EXPECT_TRUE(wait_until([&] {
        return read_file(out).ends_with(")\n5.1.1940 Grandma\n14.3.1980 Ann Later\n");
    })) << watcher->stderr_bytes() << read_file(out);
}

}  // namespace

namespace {

// Thunderbird writes its session, its indexes and its telemetry all the
// time, Evolution its photos and its files' temporary copies: only their
// prefs, sources and books can change what is read.
TEST_F(watching_books, a_busy_profile_wakes_no_pass)
{
    const struct {
        std::string fixture;
        int books;                       // copies a pass makes
        std::vector<std::string> noise;  // written and removed again, folders made on the way
        std::string book;                // a file a change of which does bring a pass
    } cases[] = {
        {"thunderbird/home",
         3,
         {fixture_profile + "/session.json", fixture_profile + "/global-messages-db.sqlite-journal",
          fixture_profile + "/Mail/Local Folders/Inbox.msf",
          fixture_profile + "/datareporting/glean/db/events", ".thunderbird/Pending Pings/ping",
          fixture_profile + "/tarnel-import.Ab12Cd/book"},
         fixture_profile + "/history.sqlite-wal"},
        {"evolution/home",
         2,
         {".local/share/evolution/addressbook/system/photos/pic.jpg",
          ".local/share/evolution/addressbook/system/cache/thumb", ".local/share/evolution/addressbook/notes",
          ".local/share/evolution/addressbook/.hidden/x", ".config/evolution/sources/.goutputstream-ABC123",
          ".config/evolution/sources/notes.txt"},
         ".local/share/evolution/addressbook/system/contacts.db"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path home = t.dir().file("home-" + std::to_string(c.books));
        fs::create_directories(home);
        fs::copy(address_book_fixtures / c.fixture, home,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path tmp = t.dir().file("tmp-" + std::to_string(c.books));
        fs::create_directories(tmp);
        copies_in copies(tmp);
        program_options options = t.import_options({"--watch", "-a", "-n", "-o", out});
        options.home = home.string();
        options.env = {{"XDG_DATA_HOME", std::nullopt},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"XDG_CACHE_HOME", std::nullopt},
                       {"TMPDIR", tmp.string()}};
        child_process &run = t.start_program(options);
        // The first pass, and one more for the places it found.
        ASSERT_TRUE(wait_until([&] { return copies.count() == 2 * c.books; })) << run.stderr_bytes();

        for (int i = 0; i < 20; ++i)
            for (const std::string &noise : c.noise) {
                // Written as such files are: a new one renamed into place.
                const fs::path file = home / noise;
                fs::create_directories(file.parent_path());
                t.dir().write_file(fs::relative(file, t.dir().path()).string() + ".tmp", std::to_string(i));
                fs::rename(file.string() + ".tmp", file);
                if (i % 2)
                    fs::remove(file);
            }
        EXPECT_FALSE(wait_until([&] { return copies.count() > 2 * c.books; }, 3s)) << run.stderr_bytes();

        // Passes are still counted so: one for a SIGHUP, one for a change to a book.
        ASSERT_TRUE(run.send_signal(SIGHUP));
        EXPECT_TRUE(wait_until([&] { return copies.count() == 3 * c.books; }));
        fs::last_write_time(home / c.book, fs::file_time_type::clock::now());
        EXPECT_TRUE(wait_until([&] { return copies.count() == 4 * c.books; })) << run.stderr_bytes();
        ASSERT_TRUE(run.send_signal(SIGTERM));
        EXPECT_EQ(run.wait_for_exit(), killed_by(SIGTERM));
    }
}

// Each pass copies the book into $TMPDIR: there, the copy must not wake the next pass.
TEST_F(watching_books, copies_in_a_tmpdir_inside_a_watched_folder_wake_nothing)
{
    const fs::path folder = copy_of(fixtures / "thunderbird/while-open", t.dir().file("profile"));
    const fs::path book = folder / "abook.sqlite";
    const fs::path cards = t.dir().file("cards");
    t.dir().write_file("cards/ann.vcf",
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nBDAY:1980-01-02\r\nEND:VCARD\r\n");
    for (const fs::path &tmp : {cards / "tmp", cards, folder}) {
        SCOPED_TRACE(tmp);
        fs::create_directories(tmp);
        copies_in copies(tmp);
        program_options options = t.import_options({"-w", "-n", cards.string(), book.string(), "-o", out});
        options.env = {{"TMPDIR", tmp.string()}};
        child_process &run = t.start_program(options);
        ASSERT_TRUE(wait_until([&] { return copies.count() == 1; })) << run.stderr_bytes();
        EXPECT_FALSE(wait_until([&] { return copies.count() > 1; }, 2s)) << run.stderr_bytes();
        ASSERT_TRUE(run.send_signal(SIGHUP));
        EXPECT_TRUE(wait_until([&] { return copies.count() == 2; }));
        ASSERT_TRUE(run.send_signal(SIGTERM));
        EXPECT_EQ(run.wait_for_exit(), killed_by(SIGTERM));
    }
}

}  // namespace
