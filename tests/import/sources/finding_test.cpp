// SPDX-License-Identifier: GPL-2.0-or-later
// Where the address books are found: the fixture homes, copied, with the
// other programs' places, switched-off books, links and XDG variables added.
#include "import/sources/books/finding.h"
#include "import/sources/inputs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "book_homes.h"
#include "harness/temp_dir.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// Each expected book is written in the tab-separated form that described() builds from a
// found_book, so a whole search can be compared as one list of strings. The paths are relative to
// the home folder, because every test copies the fixture home to a new place.
const std::string personal = "thunderbird\tPersonal Address Book\t" + fixture_profile + "/abook.sqlite";
const std::string family = "thunderbird\tFamily\t" + fixture_profile + "/abook-1.sqlite";
const std::string collected = "thunderbird\tCollected Addresses\t" + fixture_profile + "/history.sqlite";
const std::string evolution_personal =
    "evolution\tPersonal\t.local/share/evolution/addressbook/system/contacts.db";
const std::string evolution_family =
    "evolution\tFamily\t.local/share/evolution/addressbook/family-book/contacts.db";
// The order is part of the expectation, since vectors are compared element by element: the
// Thunderbird profile's books come first, with Collected Addresses last among them, then
// Evolution's. KDE, khard and vdirsyncer books follow these, which is why with() can simply append
// them.
const std::vector<std::string> fixture_books{personal, family, collected, evolution_personal,
                                             evolution_family};

using variables = std::map<std::string, std::string>;

book_environment environment_of(const variables &values)
{
    // The lookup answers from the map alone, never from the real environment of the test run. A
    // missing name gives nullptr, as getenv does for an unset variable, while a name with an empty
    // value gives an empty string. The pointers returned point into the map, so they hold only
    // while it is alive and unchanged.
    return book_environment_from([&values](const char *name) -> const char * {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    });
}

// "kind<TAB>name<TAB>path", the path relative to the home folder where it is inside it.
std::vector<std::string> described(const book_search &search, const fs::path &home)
{
    // The slash at the end keeps a sibling folder that merely begins with the same letters, such
    // as /tmp/home2 beside /tmp/home, from being taken as inside the home. A path that does not
    // match stays absolute and so shows up in the comparison.
    const std::string prefix = home.string() + "/";
    std::vector<std::string> books;
    for (const found_book &book : search.books) {
        const std::string path = book.path.starts_with(prefix) ? book.path.substr(prefix.size()) : book.path;
        books.push_back(std::string(book_kind_name(book.kind)) + "\t" + book.name + "\t" + path);
    }
    return books;
}

// The list is taken by value, so the shared fixture_books is copied and stays as it is for the
// other cases.
std::vector<std::string> with(std::vector<std::string> books, const std::vector<std::string> &more)
{
    books.insert(books.end(), more.begin(), more.end());
    return books;
}

std::vector<std::string> without(std::vector<std::string> books, const std::string &left_out)
{
    // std::remove only moves the kept strings to the front and returns where they end; erase then
    // cuts off the rest. A string that is not in the list changes nothing.
    books.erase(std::remove(books.begin(), books.end(), left_out), books.end());
    return books;
}

void write(const fs::path &path, const std::string &text)
{
    // fopen creates the file but not its folders, so they are made first. An existing file is
    // emptied by the "w" mode, which is how cases replace fixture files.
    fs::create_directories(path.parent_path());
    FILE *file = std::fopen(path.c_str(), "w");
    // A failed ASSERT returns from this function only; the calling test or setup goes on, with the
    // failure recorded.
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// A Thunderbird folder of profiles with one profile and its Personal Address Book.
void thunderbird_profile(const fs::path &root, const std::string &profile, bool relative = true)
{
    // With relative false, profile must already be an absolute path, and the folder may lie
    // outside root altogether.
    const fs::path folder = relative ? root / profile : fs::path(profile);
    // This replaces the whole profiles.ini, so a second call with the same root would leave only
    // its own profile listed.
    write(root / "profiles.ini", "[Profile0]\nName=default\nIsRelative=" + std::string(relative ? "1" : "0") +
                                     "\nPath=" + (relative ? profile : folder.string()) + "\n");
    // The text stands in for a database without any tables: the cases expect such a file to be
    // listed, so finding a book must not depend on reading its contents.
    write(folder / "abook.sqlite", "SQLite format 3");
}

// One row of the table in every_place_and_rule. The setup changes a fresh copy of the fixture
// home, and then the books and the problems found are each compared in full, so a row must also
// list the fixture books it leaves untouched.
struct discovery_case {
    const char *what;
    std::function<void(const fs::path &home)> setup;
    std::vector<std::string> expected;  // every book, in order
    std::vector<std::string> problems;  // with "HOME" for the home folder
    // The empty default lets a row that needs no variables end after its problems.
    variables extra_variables{};        // with "HOME" in a value for the home folder
};

TEST(finding, the_fixture_homes_books_and_their_names)
{
    temp_dir dir;
    const fs::path home = copy_fixture_home(dir);
    const book_search search = find_address_books(environment_of({{"HOME", home.string()}}));
    EXPECT_EQ(described(search, home), fixture_books);
    EXPECT_EQ(search.problems, std::vector<std::string>{});
}

TEST(finding, every_place_and_rule)
{
    // The setup lambdas that capture by reference use these three strings, which outlive the table
    // and the loop that runs it.
    const std::string evolution_sources = ".config/evolution/sources/";
    const std::string evolution_books = ".local/share/evolution/addressbook/";
    const std::string cache = ".cache/evolution/addressbook/";
    const discovery_case cases[] = {
        {"backups and stray files beside the books are no books",
         [](const fs::path &home) {
             // This name ends in .sqlite just as a real book's does, so the ending alone must not
             // make a file a book.
             write(home / fixture_profile / "abook.v3.sqlite", "SQLite format 3");
             write(home / fixture_profile / "abook-2.sqlite-wal", "");
             write(home / fixture_profile / "impab.mab", "");
             write(home / ".local/share/evolution/addressbook/system/contacts.db.bak", "");
         },
         fixture_books,
         {}},
        {"a book the prefs name that has no file yet is passed over quietly",
         [](const fs::path &home) { fs::remove(home / fixture_profile / "abook-1.sqlite"); },
         without(fixture_books, family),
         {}},
        {"LDAP and its offline copy are left out, CardDAV and renamed books are in",
         [&](const fs::path &home) {
             write(home / fixture_profile / "user.js",
                   "user_pref(\"ldap_2.servers.Corp.description\", \"Corporate\");\n"
                   "user_pref(\"ldap_2.servers.Corp.dirType\", 0);\n"
                   "user_pref(\"ldap_2.servers.Corp.filename\", \"ldap.sqlite\");\n"
                   "user_pref(\"ldap_2.servers.Nextcloud.description\", \"Nextcloud \\u00DCbersicht\");\n"
                   "user_pref(\"ldap_2.servers.Nextcloud.dirType\", 102);\n"
                   "user_pref(\"ldap_2.servers.Nextcloud.filename\", \"abook-2.sqlite\");\n"
                   "user_pref(\"ldap_2.servers.pab.description\", \"Mine\");\n"
                   "user_pref(\"ldap_2.servers.Escape.dirType\", 101);\n"
                   "user_pref(\"ldap_2.servers.Escape.filename\", \"../../abook.sqlite\");\n");
             // The file exists, so the book's absence from the expected list comes from its type
             // and not from a missing file.
             write(home / fixture_profile / "ldap.sqlite", "SQLite format 3");
             write(home / fixture_profile / "abook-2.sqlite", "SQLite format 3");
         },
         {"thunderbird\tMine\t" + fixture_profile + "/abook.sqlite", family,
          "thunderbird\tNextcloud \u00DCbersicht\t" + fixture_profile + "/abook-2.sqlite", collected,
          evolution_personal, evolution_family},
         {}},
        {"older Debian's, Flatpak's and Snap's profiles, relative and absolute",
         [](const fs::path &home) {
             // Each root gets its own profiles.ini. The expected books follow the order of these
             // calls, after those of .thunderbird and before Evolution's.
             thunderbird_profile(home / ".mozilla-thunderbird", "a.default");
             thunderbird_profile(home / ".icedove", "b.default");
             thunderbird_profile(home / ".var/app/org.mozilla.Thunderbird/.thunderbird", "c.default");
             // This profile is given by an absolute path outside the root that names it, so the
             // book is expected under elsewhere and not under snap.
             thunderbird_profile(home / "snap/thunderbird/common/.thunderbird",
                                 (home / "elsewhere/d.default").string(), false);
         },
         {personal, family, collected,
          "thunderbird\tPersonal Address Book\t.mozilla-thunderbird/a.default/abook.sqlite",
          "thunderbird\tPersonal Address Book\t.icedove/b.default/abook.sqlite",
          "thunderbird\tPersonal Address Book\t.var/app/org.mozilla.Thunderbird/.thunderbird/c.default/"
          "abook.sqlite",
          "thunderbird\tPersonal Address Book\telsewhere/d.default/abook.sqlite", evolution_personal,
          evolution_family},
         {}},
        {"every profile of profiles.ini counts; an [Install] section names none of its own",
         [](const fs::path &home) {
             // The sections are appended to the fixture's own file, and the leading line break
             // makes sure the first header starts a line of its own. The Windows line ends check
             // that no carriage return stays on the end of a path.
             std::FILE *ini = std::fopen((home / ".thunderbird/profiles.ini").c_str(), "a");
             std::fputs("\r\n[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=work.profile\r\n"
                        "[InstallABC]\r\nPath=not-a-profile\r\n",
                        ini);
             std::fclose(ini);
             // The profile has no abook.sqlite, so only its Collected Addresses are expected.
             write(home / ".thunderbird/work.profile/history.sqlite", "SQLite format 3");
             // A real book file lies in the folder the [InstallABC] section names, so the case
             // would fail if that section's Path were taken as a profile.
             write(home / ".thunderbird/not-a-profile/abook.sqlite", "SQLite format 3");
         },
         {personal, family, collected,
          "thunderbird\tCollected Addresses\t.thunderbird/work.profile/history.sqlite", evolution_personal,
          evolution_family},
         {}},
        {"a book found twice through a link is found once",
         [](const fs::path &home) {
             // The target of a link is resolved from the folder the link lies in, so .icedove
             // leads to the .thunderbird beside it and the same profile is reached from two roots.
             fs::create_directory_symlink(".thunderbird", home / ".icedove");
             // This second link is inside the profile and leads to its abook.sqlite; the
             // preference written next names it as a book of its own.
             fs::create_symlink("abook.sqlite", home / fixture_profile / "linked.sqlite");
             write(home / fixture_profile / "user.js",
                   "user_pref(\"ldap_2.servers.Again.dirType\", 101);\n"
                   "user_pref(\"ldap_2.servers.Again.filename\", \"linked.sqlite\");\n");
         },
         fixture_books,
         {}},
        {"Evolution leaves out books switched off, of accounts switched off, and the trash",
         [&](const fs::path &home) {
             // The source replaces the fixture's, so the Family book drops out although its
             // contacts.db is still there.
             write(home / (evolution_sources + "family-book.source"),
                   "[Data Source]\nDisplayName=Family\nEnabled=false\n");
             write(home / (evolution_books + "work/contacts.db"), "SQLite format 3");
             // The book's own source says it is enabled; only its parent, written next as
             // account.source, is switched off. The search has to follow Parent to leave the book
             // out.
             write(home / (evolution_sources + "work.source"),
                   "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=account\n");
             write(home / (evolution_sources + "account.source"), "[Data Source]\nEnabled=false\n");
             write(home / (evolution_books + "trash/contacts.db"), "SQLite format 3");
             write(home / (evolution_books + "club/contacts.db"), "SQLite format 3");
             // There is no Enabled key, and the book is still listed, so a missing key counts as
             // switched on. The name for one language is passed over for the plain DisplayName,
             // whose \s stands for a space: Club\sHouse becomes "Club House".
             write(home / (evolution_sources + "club.source"),
                   "[Data Source]\nDisplayName[de]=Verein\nDisplayName=Club\\sHouse\n");
         },
         {personal, family, collected, evolution_personal,
          "evolution\tClub House\t" + evolution_books + "club/contacts.db"},
         {}},
        {"Evolution's caches of a server's books, named by their source; the built-in book renamed",
         [&](const fs::path &home) {
             write(home / (cache + "google-1/cache.db"), "SQLite format 3");
             write(home / (evolution_sources + "google-1.source"),
                   "[Data Source]\nDisplayName=Google\n[Address Book]\nBackendName=carddav\n");
             // No source is written for this folder, so the book is expected under the folder's
             // own name. The other.db beside it must not count as a second book.
             write(home / (cache + "orphan/cache.db"), "SQLite format 3");
             write(home / (cache + "orphan/other.db"), "SQLite format 3");
             // The built-in book lies in the folder system but takes its name from
             // system-address-book.source, unlike the others, whose folder and source share one
             // name.
             write(home / (evolution_sources + "system-address-book.source"),
                   "[Data Source]\nDisplayName=On This Computer\n");
         },
         {personal, family, collected,
          "evolution\tOn This Computer\t" + evolution_books + "system/contacts.db", evolution_family,
          "evolution\tGoogle\t" + cache + "google-1/cache.db",
          "evolution\torphan\t" + cache + "orphan/cache.db"},
         {}},
        {"KDE's folder, khard's books with ~ and variables, vdirsyncer's vCard storages",
         [](const fs::path &home) {
             // The folder is empty and still counts as a book.
             fs::create_directories(home / ".local/share/contacts");
             fs::create_directories(home / "cards/family");
             fs::create_directories(home / "cards/friends");
             fs::create_directories(home / "sync/contacts");
             fs::create_directories(home / "sync/calendar");
             // CARDS comes from the case's extra variables and becomes HOME/cards, so the second
             // path leads to cards/friends, without its quotes and the comment after them. The
             // folder of [[gone]] does not exist, which gives neither a book nor a problem. The
             // slash at the end of the first path is kept in the book's path.
             write(home / ".config/khard/khard.conf",
                   "# khard\n[addressbooks]\n[[family]]\npath = ~/cards/family/\n"
                   "[[friends]]\npath = \"${CARDS}/friends\"  # quoted\n[[gone]]\npath = ~/cards/gone\n"
                   "[general]\ndefault_action = list\n");
             // Only the first storage qualifies: the calendar's files end in .ics and the remote
             // one is not a filesystem storage. The calendar's folder exists, so it is the file
             // ending that keeps it out.
             write(home / ".config/vdirsyncer/config",
                   "[general]\nstatus_path = \"~/.vdirsyncer/status/\"\n\n"
                   "[storage contacts_local]\ntype = \"filesystem\"\npath = \"~/sync/contacts/\"\n"
                   "fileext = \".vcf\"\n\n"
                   "[storage calendar_local]\ntype = \"filesystem\"\npath = \"~/sync/calendar/\"\n"
                   "fileext = \".ics\"\n\n"
                   "[storage contacts_remote]\ntype = \"carddav\"\nurl = \"https://example.org/\"\n");
         },
         with(fixture_books, {"kde\tPersonal Contacts\t.local/share/contacts", "khard\tfamily\tcards/family/",
                              "khard\tfriends\tcards/friends", "vdirsyncer\tcontacts_local\tsync/contacts/"}),
         {},
         {{"CARDS", "HOME/cards"}}},
        {"~/.vdirsyncer/config is taken before the XDG one",
         [](const fs::path &home) {
             fs::create_directories(home / "old");
             // Both folders exist, so "new" is missing from the expected list because its
             // configuration is not used, not because its folder is absent.
             fs::create_directories(home / "new");
             write(home / ".vdirsyncer/config",
                   "[storage old]\ntype = \"filesystem\"\npath = \"~/old\"\nfileext = \".vcf\"\n");
             write(home / ".config/vdirsyncer/config",
                   "[storage new]\ntype = \"filesystem\"\npath = \"~/new\"\nfileext = \".vcf\"\n");
         },
         with(fixture_books, {"vdirsyncer\told\told"}),
         {}},
        {"a relative path in khard.conf, vdirsyncer's config or profiles.ini is under the home folder",
         [](const fs::path &home) {
             fs::create_directories(home / "cards/family");
             fs::create_directories(home / "sync/contacts");
             // An empty path is passed over without a problem; it must not be resolved to the home
             // folder itself.
             write(home / ".config/khard/khard.conf",
                   "[addressbooks]\n[[family]]\npath = cards/family\n[[empty]]\npath =\n");
             write(
                 home / ".config/vdirsyncer/config",
                 "[storage contacts]\ntype = \"filesystem\"\npath = \"sync/contacts\"\nfileext = \".vcf\"\n");
             // IsRelative=0 says the path is absolute, yet it is not. It is then taken from the
             // home folder, not from .icedove, where the profile would otherwise be looked for.
             write(home / ".icedove/profiles.ini", "[Profile0]\nIsRelative=0\nPath=elsewhere/e.default\n");
             write(home / "elsewhere/e.default/abook.sqlite", "SQLite format 3");
         },
         {personal, family, collected, "thunderbird\tPersonal Address Book\telsewhere/e.default/abook.sqlite",
          evolution_personal, evolution_family, "khard\tfamily\tcards/family",
          "vdirsyncer\tcontacts\tsync/contacts"},
         {}},
        {"a relative XDG variable is ignored, an absolute one followed",
         [](const fs::path &home) {
             // With XDG_DATA_HOME set, both KDE's and Evolution's books are looked for under data.
             // The fixture's Evolution books under .local/share are no longer expected, while
             // Thunderbird's, which do not depend on these variables, remain.
             fs::create_directories(home / "data/contacts");
             fs::create_directories(home / "data/evolution/addressbook/system");
             write(home / "data/evolution/addressbook/system/contacts.db", "SQLite format 3");
             fs::create_directories(home / "conf/khard");
             fs::create_directories(home / "cards");
             write(home / "conf/khard/khard.conf", "[addressbooks]\n[[cards]]\npath = ~/cards\n");
         },
         {personal, family, collected, "evolution\tPersonal\tdata/evolution/addressbook/system/contacts.db",
          "kde\tPersonal Contacts\tdata/contacts", "khard\tcards\tcards"},
         {},
         {{"XDG_DATA_HOME", "HOME/data"}, {"XDG_CONFIG_HOME", "HOME/conf"}, {"XDG_CACHE_HOME", "relative"}}},
        {"a book found that cannot be read is a problem; the others are still found",
         [](const fs::path &home) {
             fs::remove(home / fixture_profile / "history.sqlite");
             // Opening a pipe for reading normally waits until something writes to it, so the
             // search must look at the kind of file before opening it, or this case would hang.
             ASSERT_EQ(mkfifo((home / fixture_profile / "history.sqlite").c_str(), 0600), 0);
             fs::remove(home / fixture_profile / "abook-1.sqlite");
             fs::create_directory(home / fixture_profile / "abook-1.sqlite");
             // khard's path must be a folder, so a plain file of that name is reported where a
             // missing one would be passed over.
             write(home / "cards", "not a folder");
             write(home / ".config/khard/khard.conf", "[addressbooks]\n[[cards]]\npath = ~/cards\n");
         },
         {personal, evolution_personal, evolution_family},
         {"tarnel-import: cannot read HOME/" + fixture_profile + "/abook-1.sqlite: it is a folder",
          "tarnel-import: cannot read HOME/" + fixture_profile + "/history.sqlite: it is not a regular file",
          "tarnel-import: cannot read HOME/cards: it is not a folder"}},
        {"a configuration that cannot be read, or is damaged, is a problem",
         [](const fs::path &home) {
             fs::create_directories(home / ".icedove/profiles.ini");
             fs::remove(home / ".config/evolution/sources/family-book.source");
             // Only the book's name is lost with its source: it is still listed, under its
             // folder's name family-book, and the unreadable source is reported as a problem.
             ASSERT_EQ(mkfifo((home / ".config/evolution/sources/family-book.source").c_str(), 0600), 0);
             fs::create_directories(home / "cards");
             // The open quote is on the third line, which is the number in the expected message.
             // The damage costs only that one entry: [[ok]] after it is still read.
             write(home / ".config/khard/khard.conf",
                   "[addressbooks]\n[[cards]]\npath = \"~/cards\n[[ok]]\npath = ~/cards\n");
         },
         with(without(fixture_books, evolution_family),
              {"evolution\tfamily-book\t.local/share/evolution/addressbook/family-book/contacts.db",
               "khard\tok\tcards"}),
         {"tarnel-import: cannot read HOME/.icedove/profiles.ini: it is a folder",
          "tarnel-import: cannot read HOME/.config/evolution/sources/family-book.source: it is not a regular "
          "file",
          "tarnel-import: HOME/.config/khard/khard.conf:3: a quote is not closed"}},
    };
    for (const discovery_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own folder and its own copy of the fixture, so no setup sees what
        // another one changed.
        temp_dir dir;
        const fs::path home = copy_fixture_home(dir);
        c.setup(home);
        // This puts the real home path in place of each HOME. The search starts again from the
        // front after every replacement, so it relies on the path itself not containing HOME.
        auto home_in = [&](std::string text) {
            for (std::size_t at; (at = text.find("HOME")) != std::string::npos;)
                text.replace(at, 4, home.string());
            return text;
        };
        // HOME is set for every case, and the row's extra variables are added after it.
        variables values{{"HOME", home.string()}};
        for (const auto &[name, value] : c.extra_variables)
            values[name] = home_in(value);
        const book_environment environment = environment_of(values);
        const book_search search = find_address_books(environment);
        EXPECT_EQ(described(search, home), c.expected);
        std::vector<std::string> problems;
        for (const std::string &problem : c.problems)
            problems.push_back(home_in(problem));
        EXPECT_EQ(search.problems, problems);
    }
}

TEST(finding, a_prefs_js_of_many_books_and_a_profile_named_many_times_give_each_book_once)
{
    temp_dir dir;
    const fs::path home = copy_fixture_home(dir);
    const fs::path profile = home / fixture_profile;
    // Each book's prefs apart from the others', and every tenth renamed at the end.
    const int count = 500;
    // The new lines go after the fixture's own preferences, so its books are still expected, with
    // Personal and Family ahead of the new ones.
    std::string prefs = read_file(profile / "prefs.js");
    std::vector<std::string> books{personal, family};
    for (int i = 0; i < count; ++i) {
        const std::string id = "book" + std::to_string(i), file = "abook-b" + std::to_string(i) + ".sqlite";
        prefs += "user_pref(\"ldap_2.servers." + id + ".filename\", \"" + file + "\");\n";
        write(profile / file, "SQLite format 3");
        // The books are expected in the order of their numbers, so book 2 comes before book 10,
        // which sorting by file name would turn round. Those with a number divisible by 10, 50 of
        // the 500, have the later name.
        books.push_back(std::string("thunderbird\t") + (i % 10 == 0 ? "Renamed " : "Book ") +
                        std::to_string(i) + "\t" + fixture_profile + "/" + file);
    }
    for (int i = 0; i < count; ++i) {
        const std::string id = "book" + std::to_string(i);
        // The type and the name come long after the file name of the same book, with other books'
        // lines between, so the search has to gather a book's settings by its id and not by their
        // place in the file.
        prefs += "user_pref(\"ldap_2.servers." + id +
                 ".dirType\", 101);\n"
                 "user_pref(\"ldap_2.servers." +
                 id + ".description\", \"Book " + std::to_string(i) + "\");\n";
    }
    // These lines give a second description to books that already have one; the last one has to
    // win.
    for (int i = 0; i < count; i += 10)
        prefs += "user_pref(\"ldap_2.servers.book" + std::to_string(i) + ".description\", \"Renamed " +
                 std::to_string(i) + "\");\n";
    // The file is written only once all three rounds are put together.
    write(profile / "prefs.js", prefs);
    books.push_back(collected);

    // The profile by its relative path, its absolute one and through a link, again and again.
    fs::create_directory_symlink(profile, home / ".thunderbird/link");
    // Relative paths in profiles.ini start from .thunderbird, so only the last part of the
    // fixture's profile path is needed.
    const std::string folder = fs::path(fixture_profile).filename().string();
    std::string ini = read_file(home / ".thunderbird/profiles.ini");
    for (int i = 0; i < 300; ++i) {
        const std::string section = "\n[Profile" + std::to_string(i + 1) + "]\n";
        // The three spellings take turns, a hundred sections each: i = 0 writes the relative path,
        // i = 1 the absolute one and i = 2 the link. All 300 lead to the one profile the fixture
        // already has.
        ini += i % 3 == 0   ? section + "IsRelative=1\nPath=" + folder + "\n"
               : i % 3 == 1 ? section + "IsRelative=0\nPath=" + profile.string() + "\n"
                            : section + "IsRelative=1\nPath=link\n";
    }
    write(home / ".thunderbird/profiles.ini", ini);

    const book_search search = find_address_books(environment_of({{"HOME", home.string()}}));
    // However often the profile is named, every book must appear exactly once and in its usual
    // place.
    EXPECT_EQ(described(search, home), with(books, {evolution_personal, evolution_family}));
    EXPECT_EQ(search.problems, std::vector<std::string>{});
}

TEST(finding, an_empty_home_has_no_book_and_names_every_place_to_watch)
{
    temp_dir dir;
    // The fixture is not copied here; the home exists but holds nothing.
    const fs::path home = dir.file("home");
    fs::create_directories(home);
    const book_search search = find_address_books(environment_of({{"HOME", home.string()}}));
    EXPECT_TRUE(search.books.empty());
    EXPECT_TRUE(search.problems.empty());
    const std::set<std::string> places(search.places.begin(), search.places.end());
    // The set drops repeats, so equal sizes mean that no place was named twice.
    EXPECT_EQ(places.size(), search.places.size()) << "a place named twice";
    // None of these exist in the empty home, and they must be named all the same. Both vdirsyncer
    // configurations are among them, although only the first is used when both are there. The
    // check is that these are included, not that there are no others.
    for (const char *place :
         {"/.thunderbird", "/.thunderbird/profiles.ini", "/.mozilla-thunderbird/profiles.ini",
          "/.icedove/profiles.ini", "/.var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini",
          "/snap/thunderbird/common/.thunderbird/profiles.ini", "/.local/share/evolution/addressbook",
          "/.cache/evolution/addressbook", "/.config/evolution/sources", "/.local/share/contacts",
          "/.config/khard/khard.conf", "/.vdirsyncer/config", "/.config/vdirsyncer/config"})
        EXPECT_TRUE(places.count(home.string() + place)) << place;
}

TEST(finding, the_places_of_a_found_home_include_its_profiles_and_book_folders)
{
    temp_dir dir;
    const fs::path home = copy_fixture_home(dir);
    const book_search search = find_address_books(environment_of({{"HOME", home.string()}}));
    const std::set<std::string> places(search.places.begin(), search.places.end());
    // Beside the fixed places, the search has to name what it came upon along the way: the
    // profile, its preference files, a book's folder and the source that names it. The literals
    // are wrapped in std::string because the elements of such a list must share one type.
    for (const std::string &place :
         {fixture_profile, fixture_profile + "/prefs.js", fixture_profile + "/user.js",
          std::string(".local/share/evolution/addressbook/family-book"),
          std::string(".config/evolution/sources/family-book.source")})
        EXPECT_TRUE(places.count(home.string() + "/" + place)) << place;
}

TEST(finding, the_environment_follows_home_and_xdg_and_falls_back_to_the_password_database)
{
    // The second row shows that a slash at the end of HOME is dropped. The third has a relative
    // path, one starting with ~ and an empty value; none of them is absolute, so the defaults
    // under the home folder are used.
    const struct {
        variables values;
        std::string home, data, config, cache;
    } cases[] = {
        {{{"HOME", "/home/ada"}},
         "/home/ada",
         "/home/ada/.local/share",
         "/home/ada/.config",
         "/home/ada/.cache"},
        {{{"HOME", "/home/ada/"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_CACHE_HOME", "/k"}},
         "/home/ada",
         "/d",
         "/c",
         "/k"},
        {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "d"}, {"XDG_CONFIG_HOME", "~/c"}, {"XDG_CACHE_HOME", ""}},
         "/home/ada",
         "/home/ada/.local/share",
         "/home/ada/.config",
         "/home/ada/.cache"},
    };
    for (const auto &c : cases) {
        const book_environment environment = environment_of(c.values);
        EXPECT_EQ(environment.home, c.home);
        EXPECT_EQ(environment.data_home, c.data);
        EXPECT_EQ(environment.config_home, c.config);
        EXPECT_EQ(environment.cache_home, c.cache);
    }
    const passwd *entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The folder is copied at once, because getpwuid may return storage that a later lookup
    // overwrites, and the calls below look the user up again.
    std::string expected = entry->pw_dir;
    // The slashes at the end are cut as they are for HOME, but a home of "/" alone is kept.
    while (expected.size() > 1 && expected.back() == '/')
        expected.pop_back();
    // A HOME that is unset, empty or relative is unusable in the same way, and each time the
    // password database decides.
    for (const variables &values :
         {variables{}, variables{{"HOME", ""}}, variables{{"HOME", "relative/home"}}}) {
        const book_environment environment = environment_of(values);
        EXPECT_EQ(environment.home, expected);
        EXPECT_EQ(environment.config_home, expected + "/.config");
    }
}

}  // namespace

namespace {

// A book found is read later, by its path: what is there by then may have
// changed. A pipe put in its place is refused at once, not waited on.
TEST(finding, a_path_found_is_opened_only_as_a_file_or_a_folder)
{
    temp_dir dir;
    const std::string fifo = dir.file("abook.sqlite").string();
    // Nothing ever writes to this pipe, so a read that waited for it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.file("contacts"));
    std::vector<std::string> failures;
    int reads = 0;
    input_handlers handlers;
    handlers.read = [&](const std::string &, int, bool) { ++reads; };
    handlers.failed = [&](const std::string &message) { failures.push_back(message); };
    // Failed and skipped messages go into the same list, so the checks below notice a complaint
    // made either way.
    handlers.skipped = [&](const std::string &message) { failures.push_back(message); };
    read_input(fifo, handlers, true);
    // A folder of a program's without a card yet is an empty book; named, it is a mistake.
    read_input(dir.file("contacts").string(), handlers, true);
    // The list is checked after both reads and holds only the pipe's message, so the empty folder
    // passed without a word.
    EXPECT_EQ(failures, std::vector<std::string>{"cannot read " + fifo + ": it is a named pipe"});
    // The same folder is read again with the last argument false, as one the user named, and now
    // having no card is reported.
    read_input(dir.file("contacts").string(), handlers, false);
    EXPECT_EQ(failures.back(), dir.file("contacts").string() + " holds no .vcf file");
    // The count covers all three calls: neither the pipe nor the empty folder was handed on to be
    // read.
    EXPECT_EQ(reads, 0);
}

}  // namespace

namespace {

// A folder a config names may be "/": it is read only so far down. A folder
// named is read to the bottom; a link back up is not followed round.
TEST(finding, a_folder_is_read_as_deep_as_it_is_asked)
{
    temp_dir dir;
    // root/0.vcf, root/1/1.vcf, ..., root/1/2/3/4/5/6/6.vcf
    fs::path folder = dir.file("root");
    // The files are listed from the top down, so the first n entries are exactly what a read going
    // n - 1 levels below root should give.
    std::vector<std::string> all;
    for (int level = 0; level <= 6; ++level) {
        // Level 0 is root itself; each later level adds one folder below the last.
        if (level > 0)
            folder /= std::to_string(level);
        write(folder / (std::to_string(level) + ".vcf"), "");
        all.push_back((folder / (std::to_string(level) + ".vcf")).string());
    }
    // Seen from root/1/2/3, "../.." is root/1. If the link were followed, 1.vcf and those below it
    // would be read again, and without a limit on depth there would be no end to it.
    fs::create_directory_symlink("../..", dir.file("root/1/2/3/up"));
    // A depth of d reaches the levels 0 to d, so it gives d + 1 files: 0 reads only root's own and
    // 1 reads two. The 5 files for found_folder_depth therefore stand for a depth of 4. A depth of
    // -1 sets no limit, and 7 goes past the bottom level 6 without finding more than the 7 files.
    const struct {
        int depth;
        std::size_t files;
    } cases[] = {{-1, 7}, {0, 1}, {1, 2}, {found_folder_depth, 5}, {6, 7}, {7, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        std::vector<std::string> read, failures;
        input_handlers handlers;
        handlers.read = [&](const std::string &name, int, bool) { read.push_back(name); };
        handlers.failed = [&](const std::string &message) { failures.push_back(message); };
        handlers.skipped = [&](const std::string &message) { failures.push_back(message); };
        read_input(dir.file("root").string(), handlers, true, c.depth);
        // This compares names and order, so the files must be read from the top down, each once. A
        // level that is too deep is left out silently, as the empty list of failures then
        // confirms.
        EXPECT_EQ(read, std::vector<std::string>(all.begin(), all.begin() + c.files));
        EXPECT_EQ(failures, std::vector<std::string>{});
    }
}

}  // namespace
