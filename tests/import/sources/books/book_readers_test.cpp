// SPDX-License-Identifier: GPL-2.0-or-later
// The book readers called directly: databases built here with SQLite, in
// memory, as Thunderbird and Evolution lay them out (and as no program
// would), read through the same vCard reader as files.
#include "import/sources/books/book_copy.h"
#include "import/sources/books/book_import.h"
#include "import/sources/books/evolution_book.h"
#include "import/sources/books/sqlite_book.h"
#include "import/sources/books/thunderbird_book.h"
#include "import_support.h"

#include "harness/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The bytes of a database that the statements build.
std::string database_bytes(const std::string &sql)
{
    sqlite3 *db = nullptr;
    // ASSERT_ macros return from a void function and cannot stand in one that returns a string, so
    // EXPECT_ records a failure and the work goes on.
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char *error = nullptr;
    // The whole script runs in one call. On failure SQLite allocates the message, which is printed
    // before it is freed; freeing a null pointer does nothing.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_int64 size = 0;
    // With no flags set, SQLite hands out a copy of the database image that the caller owns. It is
    // copied into the string before sqlite3_free, and has the same bytes a file on disk would
    // have.
    unsigned char *bytes = sqlite3_serialize(db, "main", &size, 0);
    std::string result(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    sqlite3_close(db);
    return result;
}

// One book's cards read under SQLite's hard heap limit of 4 MiB: far less
// than the books these are used on, far more than a page cache of ours and a
// query's own need.
import_run import_under_small_heap(const book_database &book,
                                   std::size_t card_limit = import_run().card_limit)
{
    // The limit holds for the whole process, not for one connection, and the call returns the
    // former value. The book is already open at this point.
    const sqlite3_int64 before = sqlite3_hard_heap_limit64(std::int64_t(4) << 20);
    import_run run;
    run.today = test_today;
    run.card_limit = card_limit;
    import_book(run, "t.sqlite", book);
    // Without this, the tests that run later in the same process, and the databases they build,
    // would have to fit into 4 MiB as well.
    sqlite3_hard_heap_limit64(before);
    return run;
}

// Opens a database image and imports it with a fixed today. A failure to open is recorded, but the
// import still runs. The default is UTF-8, so expected names can be written as they are in the
// source.
import_run import_database(const std::string &bytes, name_encoding encoding = name_encoding::utf8)
{
    import_run run;
    run.encoding = encoding;
    run.today = test_today;
    const auto book = book_database::in_memory(bytes);
    EXPECT_EQ(book->error(), "");
    import_book(run, "t.sqlite", *book);
    return run;
}

// A card has no row of its own: it exists as the rows of properties that share its id. The uid of
// a list is compared with the same ids. Some tests build the table without properties_card, to see
// the reader manage without that index.
const std::string thunderbird_schema =
    "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
    "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);"
    "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));"
    "CREATE INDEX properties_card ON properties(card);";

// Doubles single quotes, the one character that needs care in an SQL string: it's becomes 'it''s'.
// Line breaks and backslashes go in unchanged, which the card texts rely on.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Adds one row, so the order of the calls in a test is the order of the rows in the table. Several
// tests depend on that to put the rows of one card next to each other or far apart.
std::string property(const std::string &card, const std::string &name, const std::string &value)
{
    return "INSERT INTO properties VALUES (" + quoted(card) + ", " + quoted(name) + ", " + quoted(value) +
           ");";
}

// The lines passed in must end in CRLF themselves, since END:VCARD is joined straight on.
std::string vcard(const std::string &lines)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n";
}

// The contacts are in a table that is itself called folder_id, like the column of folders. The
// tests that read contacts add a folders row holding that name.
const std::string evolution_schema =
    "CREATE TABLE folders (folder_id TEXT PRIMARY KEY, version INTEGER, multivalues TEXT);"
    "CREATE TABLE keys (key TEXT PRIMARY KEY, value TEXT, folder_id TEXT REFERENCES folders);"
    "CREATE TABLE 'folder_id' (uid TEXT PRIMARY KEY, Rev TEXT, file_as TEXT, full_name TEXT, "
    "is_list INTEGER, vcard TEXT, bdata TEXT);";

// The column full_name is filled with 'x' for each contact, so a real name in the output can only
// have come from the vCard.
std::string evolution_contact(const std::string &uid, const std::string &card, bool list = false)
{
    return "INSERT INTO folder_id (uid, full_name, is_list, vcard) VALUES (" + quoted(uid) + ", 'x', " +
           (list ? "1" : "0") + ", " + quoted(card) + ");";
}

// A cache of a server's book as Evolution Data Server keeps it.
const std::string cache_schema = "CREATE TABLE ECacheKeys (key TEXT PRIMARY KEY, value TEXT);"
                                 "CREATE TABLE ECacheObjects (ECacheUID TEXT PRIMARY KEY, ECacheREV TEXT, "
                                 "ECacheOBJ TEXT, ECacheState INTEGER, ECacheCustom TEXT, bdata TEXT);";

// In the tests below, contacts with state 0 or 2 are read and those with state 3, deleted offline,
// are left out.
std::string cached_contact(const std::string &uid, const std::string &card, int state)
{
    return "INSERT INTO ECacheObjects (ECacheUID, ECacheREV, ECacheOBJ, ECacheState) VALUES (" + quoted(uid) +
           ", '1', " + quoted(card) + ", " + std::to_string(state) + ");";
}

std::string evolution_card(const std::string &lines)
{
    // VERSION 3.0, CRLF lines, and no line end after END:VCARD.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD";
}

}  // namespace

// ---------------------------------------------------------------------------
// Thunderbird.

TEST(thunderbird_book, each_cards_vcard_is_read_and_lists_are_no_contacts)
{
    // Card c1 has a DisplayName that disagrees with its vCard, to show that the vCard wins. The
    // rows of c2 and c8 are mixed at the end of the table, and c8 has no vCard at all, so its name
    // and date must be put together from single rows.
    const std::string bytes = database_bytes(
        thunderbird_schema +
        property("c1", "_vCard", vcard("FN:Anna Schmidt\r\nBDAY;VALUE=DATE:19850314\r\n")) +
        property("c1", "DisplayName", "Not This One") + property("c1", "PrimaryEmail", "anna@example.org") +
        property("c2", "_vCard", vcard("FN:David Miller\r\nBDAY;VALUE=DATE:1969-10-12\r\n")) +
        property("c3", "_vCard", vcard("FN:Claire Dubois\r\nBDAY;VALUE=DATE:--1224\r\n")) +
        property("c4", "_vCard", vcard("FN:Ole Schmidt\r\nbday;value=date:--12-24\r\n")) +
        property("c5", "_vCard", vcard("FN:Bare Year\r\nBDAY:1980\r\n")) +
        property("c6", "_vCard", vcard("FN:Tom Baker\r\nEMAIL:tom@example.org\r\n")) +
        // Folded at 75 bytes, inside a word; written as vCard 2.1 without VERSION.
        property("c7", "_vCard", "BEGIN:VCARD\r\nFN:Sven Bjørnst\r\n ad\r\nBDAY:19710805\r\nEND:VCARD\r\n") +
        // A list, its row in properties included: no contact.
        "INSERT INTO lists VALUES ('l1', 'Book Club', 'books', '');" +
        property("l1", "_vCard", vcard("FN:Book Club\r\nBDAY:19990101\r\n")) +
        // The rows of a card need not come together.
        property("c8", "FirstName", "Wolfgang") + property("c2", "PopularityIndex", "3") +
        property("c8", "LastName", "Altmann") + property("c8", "BirthYear", "1958") +
        property("c8", "BirthMonth", "3") + property("c8", "BirthDay", "07"));
    const import_run run = import_database(bytes);
    EXPECT_FALSE(run.failed);
    // The cards are c1 to c8; the list l1 is not counted, although it has a vCard with a birthday.
    // Four are written and three skipped, and c6, which has no birthday, counts as read without
    // being reported.
    EXPECT_EQ(run.cards, 8);
    EXPECT_EQ(run.skipped, 3);
    // Sorted by month and day, not by year: 7.3. comes before 14.3. The fold inside "Bjørnst" and
    // "ad" is joined without its line break and blank.
    EXPECT_EQ(written_lines(run), "7.3.1958 Wolfgang Altmann\n"
                                  "14.3.1985 Anna Schmidt\n"
                                  "5.8.1971 Sven Bjørnstad\n"
                                  "12.10.1969 David Miller\n");
    // A birthday is quoted as the card spells it, so --1224 and --12-24 differ in the messages
    // though they mean the same day.
    EXPECT_EQ(run.messages,
              "tarnel-import: t.sqlite: skipped \"Claire Dubois\": the birthday \"--1224\" has no year\n"
              "tarnel-import: t.sqlite: skipped \"Ole Schmidt\": the birthday \"--12-24\" has no year\n"
              "tarnel-import: t.sqlite: skipped \"Bare Year\": the birthday \"1980\" has no day\n");
}

// A book's lists are few and looked up in memory; many more are left to SQL.
TEST(thunderbird_book, lists_are_no_contacts_however_many_there_are)
{
    // One list takes the lookup in memory, 10001 the one left to SQL. The recursive query names
    // them list1, list2 and so on, so list1, which also has contact rows, exists in both runs.
    for (const int lists : {1, 10001}) {
        SCOPED_TRACE(lists);
        const std::string bytes = database_bytes(
            thunderbird_schema + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(lists) +
            ") INSERT INTO lists (uid, name) SELECT 'list' || i, 'List ' || i FROM n;" +
            property("list1", "_vCard", vcard("FN:A List\r\nBDAY:19990101\r\n")) +
            property("list1", "DisplayName", "A List") +
            property("card", "_vCard", vcard("FN:Anna\r\nBDAY:19850314\r\n")));
        const import_run run = import_database(bytes);
        // Two rows belong to list1, a vCard and a DisplayName. Either one slipping through would
        // raise the count to 2.
        EXPECT_EQ(run.cards, 1);
        EXPECT_EQ(written_lines(run), "14.3.1985 Anna\n");
    }
}

// Cards of older profiles have no _vCard: their name and birthday are rows of their own.
TEST(thunderbird_book, a_card_without_vcard_takes_its_name_and_date_from_its_properties)
{
    // A case has a line, a message or neither. Neither stands for a card without a birthday, which
    // is counted but not reported.
    struct legacy_case {
        std::vector<std::pair<std::string, std::string>> properties;
        std::string written;  // the data file line, or empty
        std::string message;  // after "t.sqlite: ", or empty
    };
    // DisplayName is preferred, and a blank one falls back to FirstName and LastName. Leading
    // zeros are accepted, so month "011" is 11. Messages show the date as assembled: numeric parts
    // are padded, 1999, 2 and 29 giving "1999-02-29", a card without a year gives "--09-04", and
    // parts that are no numbers are joined as they are, "19x8-1-1". The card called Later needs
    // test_today to lie before 2030.
    const legacy_case cases[] = {
        {{{"DisplayName", "Wolfgang Altmann"},
          {"FirstName", "W"},
          {"BirthYear", "1958"},
          {"BirthMonth", "3"},
          {"BirthDay", "7"}},
         "7.3.1958 Wolfgang Altmann\n",
         ""},
        {{{"FirstName", "Jürgen"},
          {"LastName", "Groß"},
          {"BirthYear", "1962"},
          {"BirthMonth", "011"},
          {"BirthDay", "02"}},
         "2.11.1962 Jürgen Groß\n",
         ""},
        {{{"LastName", "Solo"}, {"BirthYear", "2001"}, {"BirthMonth", "1"}, {"BirthDay", "1"}},
         "1.1.2001 Solo\n",
         ""},
        {{{"DisplayName", "  "},
          {"FirstName", "Ann"},
          {"BirthYear", "2000"},
          {"BirthMonth", "2"},
          {"BirthDay", "29"}},
         "29.2.2000 Ann\n",
         ""},
        {{{"DisplayName", "Brigitte Ohnejahr"}, {"BirthMonth", "09"}, {"BirthDay", "04"}},
         "",
         "skipped \"Brigitte Ohnejahr\": the birthday \"--09-04\" has no year"},
        {{{"DisplayName", "Only Year"}, {"BirthYear", "1980"}},
         "",
         "skipped \"Only Year\": the birthday \"1980\" has no day"},
        {{{"DisplayName", "No Leap"}, {"BirthYear", "1999"}, {"BirthMonth", "2"}, {"BirthDay", "29"}},
         "",
         "skipped \"No Leap\": the birthday \"1999-02-29\" is an impossible date"},
        {{{"DisplayName", "Later"}, {"BirthYear", "2030"}, {"BirthMonth", "1"}, {"BirthDay", "1"}},
         "",
         "skipped \"Later\": the birthday \"2030-01-01\" is in the future"},
        {{{"DisplayName", "Garbled"}, {"BirthYear", "19x8"}, {"BirthMonth", "1"}, {"BirthDay", "1"}},
         "",
         "skipped \"Garbled\": the birthday \"19x8-1-1\" is not a date"},
        {{{"BirthYear", "1970"}, {"BirthMonth", "1"}, {"BirthDay", "1"}},
         "",
         "skipped a card without a name: it has neither FN nor N"},
        // A name with a backslash and a line break stays one name on one line.
        {{{"DisplayName", "Back\\slash\nNext"},
          {"BirthYear", "1970"},
          {"BirthMonth", "1"},
          {"BirthDay", "2"}},
         "2.1.1970 Back\\slash Next\n",
         ""},
        {{{"DisplayName", "No Birthday"}, {"PrimaryEmail", "x@example.org"}}, "", ""},
    };
    for (const legacy_case &c : cases) {
        std::string sql = thunderbird_schema;
        // The rows all share the id "card", so a case is one card however many properties it
        // lists.
        for (const auto &[name, value] : c.properties)
            sql += property("card", name, value);
        SCOPED_TRACE(sql);
        const import_run run = import_database(database_bytes(sql));
        // A card counts as read whether it was written, skipped for a bad date or has no birthday.
        EXPECT_EQ(run.cards, 1);
        EXPECT_EQ(written_lines(run), c.written);
        EXPECT_EQ(run.messages, c.message.empty() ? "" : "tarnel-import: t.sqlite: " + c.message + "\n");
    }
}

TEST(thunderbird_book, the_file_path_rules_hold_for_its_cards)
{
    // The names come as base64, as quoted-printable and in Cyrillic, and the last card has a note
    // of 2000 bytes. They get the same decoding, romanizing and size limit as cards from a vCard
    // file.
    const std::string bytes = database_bytes(
        thunderbird_schema +
        // Base64 and quoted-printable names, a name to romanize, and a card over the cap.
        property("a", "_vCard", vcard("FN;ENCODING=b:SsO8cmdlbg==\r\nBDAY:1962-11-02\r\n")) +
        property("b", "_vCard",
                 vcard("FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Ma=C3=AFa\r\nBDAY:19920403\r\n")) +
        property("c", "_vCard", vcard("FN:Наталья\r\nBDAY:19780109\r\n")) +
        property("d", "_vCard", vcard("FN:Big\r\nNOTE:" + std::string(2000, 'x') + "\r\nBDAY:19700101\r\n")));
    import_run run;
    run.today = test_today;
    run.card_limit = 1000;
    const auto book = book_database::in_memory(bytes);
    import_book(run, "t.sqlite", *book);
    // The encoding is left at its default here, and the names come out in ISO 8859-1: \xFC is the
    // ü that the base64 text held as two UTF-8 bytes. The literal is split after \xEF because C++
    // would otherwise read the following a as another hex digit.
    EXPECT_EQ(written_lines(run), "9.1.1978 Natal'ya\n"
                                  "3.4.1992 Ma\xEF"
                                  "a\n"
                                  "2.11.1962 J\xFCrgen\n");
    EXPECT_EQ(run.messages, "tarnel-import: t.sqlite: skipped a card: it is larger than 1000 bytes\n");
    // The skipped card is among the four read. One name is counted as romanized, because ï and ü
    // have a place in ISO 8859-1 and Наталья has not.
    EXPECT_EQ(run.cards, 4);
    EXPECT_EQ(run.romanized, 1);
}

// Older profiles may have kept a birthday's parts as numbers, and a value may
// be a blob: each is read as its text, in either pass.
TEST(thunderbird_book, an_older_cards_parts_may_be_numbers_or_blobs)
{
    // The name is stored as a blob, and BirthDay has two rows, first a NULL and then the blob
    // x'3132', the text "12". The NULL must not hide the value that follows it.
    const std::string rows =
        "INSERT INTO properties VALUES ('old', 'DisplayName', CAST('Older Card' AS BLOB)),"
        " ('old', 'BirthYear', 1961), ('old', 'BirthMonth', 7), ('old', 'BirthDay', NULL),"
        " ('old', 'BirthDay', x'3132');";
    // In the second book this same row is added before and after the older card, which puts the
    // rows of one card apart and sends the reader through its other pass.
    const std::string newer = property("new", "_vCard", vcard("FN:Newer\r\nBDAY:19800101\r\n"));
    for (const std::string &sql : {thunderbird_schema + rows, thunderbird_schema + newer + rows + newer}) {
        SCOPED_TRACE(sql);
        const import_run run = import_database(database_bytes(sql));
        EXPECT_EQ(run.messages, "");
        // Looks for the one line instead of comparing the whole text, since the second book writes
        // Newer as well.
        EXPECT_NE(written_lines(run).find("12.7.1961 Older Card\n"), std::string::npos);
    }
}

// A value of an older card as large as a card may not be is never copied.
TEST(thunderbird_book, an_older_card_with_a_value_larger_than_a_card_is_skipped_unread)
{
    // Card a has a name of 2000 bytes against a limit of 1000, and no month or day either. The
    // report has to be about its size, not about an incomplete birthday.
    const std::string bytes =
        database_bytes(thunderbird_schema + property("a", "DisplayName", std::string(2000, 'x')) +
                       property("a", "BirthYear", "1970") + property("b", "DisplayName", "Small") +
                       property("b", "BirthYear", "1971") + property("b", "BirthMonth", "2") +
                       property("b", "BirthDay", "3"));
    import_run run;
    run.today = test_today;
    run.card_limit = 1000;
    import_book(run, "t.sqlite", *book_database::in_memory(bytes));
    EXPECT_EQ(written_lines(run), "3.2.1971 Small\n");
    // The message cannot name the card, because its name is the very value that was too large. It
    // reads the same as for an oversized vCard.
    EXPECT_EQ(run.messages, "tarnel-import: t.sqlite: skipped a card: it is larger than 1000 bytes\n");
    EXPECT_EQ(run.cards, 2);
    EXPECT_EQ(run.skipped, 1);
}

// Cards of older profiles, their rows shuffled through a book without the
// index on the card: read in one pass in the order of the cards, not looked
// up one by one (which takes more work than the book's size allows).
TEST(thunderbird_book, many_older_cards_without_the_index_on_the_card_are_read)
{
    // Sorting by a product taken modulo 10007 scatters the five rows of a card over the table, in
    // the same way on each run. The id card7 is also the uid of a list, so that card must drop
    // out, and there is no index on card to find the scattered rows by.
    const std::string bytes =
        database_bytes("CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
                       "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT);"
                       "INSERT INTO lists VALUES ('card7', 'A List');"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000),"
                       " p(name, value) AS (VALUES ('DisplayName', 'Person'), ('BirthYear', '1970'),"
                       " ('BirthMonth', '1'), ('BirthDay', '2'), ('PrimaryEmail', 'p@example.org'))"
                       " INSERT INTO properties SELECT 'card' || i, p.name,"
                       " CASE p.name WHEN 'DisplayName' THEN 'Person ' || i WHEN 'BirthDay' THEN 1 + i % 28"
                       " ELSE p.value END FROM n, p ORDER BY (i * 7919 + length(p.name) * 104729) % 10007;" +
                       // A newer card among them, its rows together.
                       property("new", "_vCard", vcard("FN:Newer\r\nBDAY:19800101\r\n")));
    const import_run run = import_database(bytes);
    EXPECT_FALSE(run.failed) << run.messages;
    EXPECT_EQ(run.messages, "");
    // 2000 numbered cards, less card7, which is a list, plus the newer one.
    EXPECT_EQ(run.cards, 2000);
    EXPECT_EQ(run.lines.size(), 2000u);
    const std::string written = written_lines(run);
    // The day is 1 + 2000 % 28, and 2000 is 71 * 28 + 12, which gives the 13th.
    EXPECT_NE(written.find("13.1.1970 Person 2000\n"), std::string::npos);
    EXPECT_NE(written.find("1.1.1980 Newer\n"), std::string::npos);
    // The line break in the text looked for keeps "Person 70" and "Person 700" from matching.
    EXPECT_EQ(written.find("Person 7\n"), std::string::npos) << "a list is no contact";
}

// A value larger than SQLite reads (its length limit, lowered here from 128
// MiB) is one card larger than a card may be, in each kind of book and in
// either pass over a Thunderbird book: the book's other cards are read.
TEST(book_rows, a_value_too_large_to_read_is_one_skipped_card)
{
    const std::string huge(10000, 'x');
    // The four books hold a value of 10000 bytes in a different place each. For Carl it is a
    // PhotoURI, which no name or birthday is made of, so he is still written. In the second book
    // the rows of h and b alternate, so the oversized name has to be kept to its own card.
    const struct {
        const char *book;
        std::string sql;
        std::string written;
    } books[] = {
        {"Thunderbird",
         thunderbird_schema + property("a", "_vCard", vcard("FN:Anna\r\nBDAY:19850314\r\n")) +
             property("h", "_vCard", vcard("FN:Huge\r\nNOTE:" + huge + "\r\nBDAY:19700101\r\n")) +
             // A value too large that no card is made of is no reason to skip.
             property("c", "_vCard", vcard("FN:Carl\r\nBDAY:19860415\r\n")) + property("c", "PhotoURI", huge),
         "14.3.1985 Anna\n15.4.1986 Carl\n"},
        {"Thunderbird, older cards with rows apart",
         thunderbird_schema + property("h", "DisplayName", huge) + property("b", "DisplayName", "Berta") +
             property("b", "BirthYear", "1971") + property("h", "BirthYear", "1970") +
             property("b", "BirthMonth", "2") + property("b", "BirthDay", "3"),
         "3.2.1971 Berta\n"},
        {"Evolution",
         evolution_schema + "INSERT INTO folders VALUES ('folder_id', 13, NULL);" +
             evolution_contact("1", evolution_card("FN:Anna\r\nBDAY:1985-03-14\r\n")) +
             evolution_contact("2", evolution_card("FN:Huge\r\nNOTE:" + huge + "\r\nBDAY:1970-01-01\r\n")) +
             evolution_contact("3", evolution_card("FN:Carl\r\nBDAY:1986-04-15\r\n")),
         "14.3.1985 Anna\n15.4.1986 Carl\n"},
        {"Evolution's cache",
         cache_schema + cached_contact("1", evolution_card("FN:Anna\r\nBDAY:1985-03-14\r\n"), 0) +
             cached_contact("2", evolution_card("FN:Huge\r\nNOTE:" + huge + "\r\nBDAY:1970-01-01\r\n"), 0) +
             cached_contact("3", evolution_card("FN:Carl\r\nBDAY:1986-04-15\r\n"), 0),
         "14.3.1985 Anna\n15.4.1986 Carl\n"},
    };
    for (const auto &book : books) {
        SCOPED_TRACE(book.book);
        const auto database = book_database::in_memory(database_bytes(book.sql));
        ASSERT_EQ(database->error(), "");
        // The limit belongs to one connection, so it is set on the opened book after the data has
        // been built elsewhere. Reading the 10000 bytes then fails inside SQLite, while the
        // remaining cards stay well below both 5000 and the card limit of 1000.
        sqlite3_limit(database->handle(), SQLITE_LIMIT_LENGTH, 5000);
        import_run run;
        run.today = test_today;
        run.card_limit = 1000;
        import_book(run, "t.sqlite", *database);
        EXPECT_FALSE(run.failed);
        // The report gives the card limit, not SQLite's own, so it does not matter to the user
        // which of the two stopped the card.
        EXPECT_EQ(run.messages, "tarnel-import: t.sqlite: skipped a card: it is larger than 1000 bytes\n");
        EXPECT_EQ(written_lines(run), book.written);
        EXPECT_EQ(run.skipped, 1);
    }
}

// A card id or a property's name larger than a card may be is never read,
// not even by SQLite, whose heap here is half its size, in either pass over a
// Thunderbird book. The rows of a card too large to read are one skipped
// card where they lie together; a name that long is of no property a card is
// made of, and its card is read, as is the rest of the book. Evolution reads
// no uid: its card is read.
TEST(book_rows, an_id_too_large_to_read_makes_one_skipped_card_and_a_name_none)
{
    // SQLite's printf repeats the character as often as the precision says, giving an id of 8 MiB
    // without putting it into the SQL text. It is built before the 4 MiB limit is in force. The
    // second letter makes another id of the same length.
    const std::string huge = "printf('%.*c', 8388608, 'h')", other_huge = "printf('%.*c', 8388608, 'i')";
    const std::string anna = property("a", "_vCard", vcard("FN:Anna\r\nBDAY:19850314\r\n")),
                      berta = property("b", "_vCard", vcard("FN:Berta\r\nBDAY:19860415\r\n"));
    // Already quoted, for use directly in an INSERT. Where property() does its own quoting, the
    // outer quotes are cut off again, which works because the card has no single quote in it.
    const std::string huge_card = quoted(vcard("FN:Huge\r\nBDAY:19700101\r\n"));
    // Older cards, each with its rows at both ends of the table.
    const auto older = [](int cards, const std::string &between) {
        // Name and year go to the front, month and day to the end, with whatever is passed as
        // between in the middle. No older card is complete until the end of the table has been
        // read.
        std::string start, end;
        for (int i = 0; i < cards; ++i) {
            const std::string uid = "old" + std::to_string(i);
            start += property(uid, "DisplayName", "Older " + std::to_string(i)) +
                     property(uid, "BirthYear", "1960");
            end += property(uid, "BirthMonth", "5") + property(uid, "BirthDay", std::to_string(6 + i));
        }
        return start + between + end;
    };
    // The lines expected of older(11, ...): Older 0 on 6.5. up to Older 10 on 16.5., already in
    // the order of the output.
    std::string many_older;
    for (int i = 0; i < 11; ++i)
        many_older += std::to_string(6 + i) + ".5.1960 Older " + std::to_string(i) + "\n";
    // Ids shorter than a card may be, but too long for the sort to hold the
    // rows of them all: each card is read from its rows that lie together.
    std::string long_ids, long_lines;
    // Twenty cards of four rows with ids of 300000 bytes come to about 24 MB of ids, against a
    // heap of 4 MiB. One id alone is well under the card limit of 1 MiB, so none of these cards
    // may be skipped.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "printf('%.*c', 300000, 'l') || " + std::to_string(i), n = std::to_string(i);
        long_ids += "INSERT INTO properties VALUES (" + id + ", 'DisplayName', 'Long " + n + "'), (" + id +
                    ", 'BirthYear', '1950'), (" + id + ", 'BirthMonth', '6'), (" + id + ", 'BirthDay', '" +
                    std::to_string(1 + i) + "');";
        long_lines += std::to_string(1 + i) + ".6.1950 Long " + n + "\n";
    }
    // A card with a vCard among the long ids, so that both kinds of card are read while the ids
    // are too long to sort.
    long_ids += "INSERT INTO properties VALUES (printf('%.*c', 300000, 'n'), '_vCard', " +
                quoted(vcard("FN:Newer\r\nBDAY:19400701\r\n")) + ");";
    long_lines += "1.7.1940 Newer\n";
    // The limit is passed as 1 << 20 bytes and shown as 1 MiB, where the tests with a limit of
    // 1000 see it in bytes.
    const std::string skipped = "tarnel-import: t.sqlite: skipped a card: it is larger than 1 MiB\n";
    const std::string both = "14.3.1985 Anna\n15.4.1986 Berta\n";
    // The number of cards includes the skipped ones. One huge id on two neighbouring rows is one
    // card and one message, while two different huge ids in a row are two of each. The longest
    // case has 11 older cards, Anna and Berta, 20 long ids and the newer card, 34 in all. A list
    // with a huge uid adds nothing.
    const struct {
        const char *book;
        std::string sql;
        std::string messages;
        std::string written;
        int cards;
    } books[] = {
        {"Thunderbird, a card's id on two rows of it",
         thunderbird_schema + anna + "INSERT INTO properties VALUES (" + huge + ", '_vCard', " + huge_card +
             "), (" + huge + ", 'PopularityIndex', '1');" + berta,
         skipped, both, 3},
        {"Thunderbird, two cards' ids, one after the other",
         thunderbird_schema + anna + "INSERT INTO properties VALUES (" + huge + ", '_vCard', " + huge_card +
             "), (" + other_huge + ", '_vCard', " + huge_card + ");" + berta,
         skipped + skipped, both, 4},
        {"Thunderbird, a property's name, with the card's _vCard",
         thunderbird_schema + anna + "INSERT INTO properties VALUES ('h', " + huge + ", 'x');" +
             property("h", "_vCard", huge_card.substr(1, huge_card.size() - 2)) + berta,
         "", "1.1.1970 Huge\n" + both, 3},
        {"Thunderbird, a card's id between the rows of an older card",
         thunderbird_schema +
             older(1, anna + "INSERT INTO properties VALUES (" + huge + ", 'DisplayName', 'x');" + berta),
         skipped, both + "6.5.1960 Older 0\n", 4},
        {"Thunderbird, a card's id and a name among many older cards",
         thunderbird_schema + older(11, anna + "INSERT INTO properties VALUES (" + huge +
                                            ", 'BirthDay', '1'), ('old3', " + huge + ", 'x');" + berta),
         skipped, "14.3.1985 Anna\n15.4.1986 Berta\n" + many_older, 14},
        {"Thunderbird, older and newer cards of ids too long to sort, among many older cards",
         thunderbird_schema + older(11, anna + long_ids + berta), "", both + many_older + long_lines, 34},
        {"Thunderbird, a list's uid",
         thunderbird_schema + "INSERT INTO lists (uid, name) VALUES (" + huge + ", 'A List');" + anna + berta,
         "", both, 2},
        {"Evolution, a contact's uid",
         evolution_schema + "INSERT INTO folders VALUES ('folder_id', 13, NULL);" +
             evolution_contact("1", evolution_card("FN:Anna\r\nBDAY:1985-03-14\r\n")) +
             "INSERT INTO folder_id (uid, vcard) VALUES (" + huge + ", " +
             quoted(evolution_card("FN:Huge\r\nBDAY:1970-01-01\r\n")) + ");" +
             evolution_contact("3", evolution_card("FN:Berta\r\nBDAY:1986-04-15\r\n")),
         "", "1.1.1970 Huge\n" + both, 3},
        {"Evolution's cache, a contact's uid",
         cache_schema + cached_contact("1", evolution_card("FN:Anna\r\nBDAY:1985-03-14\r\n"), 0) +
             "INSERT INTO ECacheObjects (ECacheUID, ECacheOBJ, ECacheState) VALUES (" + huge + ", " +
             quoted(evolution_card("FN:Huge\r\nBDAY:1970-01-01\r\n")) + ", 0);" +
             cached_contact("3", evolution_card("FN:Berta\r\nBDAY:1986-04-15\r\n"), 0),
         "", "1.1.1970 Huge\n" + both, 3},
    };
    for (const auto &c : books) {
        SCOPED_TRACE(c.book);
        harness::temp_dir dir("tarnel-book-ids");
        // Written to a file and opened as a copy, so that SQLite can fetch pages as it needs them
        // and the heap limit measures the reader, not the size of the database.
        const fs::path file = dir.write_file("t.sqlite", database_bytes(c.sql));
        const auto book = book_database::open_copy(file.string());
        ASSERT_EQ(book->error(), "");
        const import_run run = import_under_small_heap(*book, std::size_t(1) << 20);
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(run.cards, c.cards);
        EXPECT_EQ(written_lines(run), c.written);
    }
}

// ---------------------------------------------------------------------------
// Every reader: a row is one card, read alone.

TEST(book_rows, each_row_is_read_alone_and_one_that_is_not_exactly_one_card_is_skipped)
{
    // Four of the eleven rows are exactly one card: Anna, Berta, Boss with the nested card of his
    // assistant, and Last. The good rows are placed among the bad ones to show that a row which
    // stays open, or runs on after its end, does not spoil the next.
    const std::vector<std::string> rows = {
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nBDAY:1985-03-14\r\nEND:VCARD",
        // Joined to the row before, it would fold into its END:VCARD.
        " BEGIN:VCARD\r\nFN:Blank Start\r\nBDAY:1980-01-01\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nFN:Berta\r\nBDAY:1986-04-15\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nFN:First\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Injected\r\nBDAY:1970-01-01\r\nEND:"
        "VCARD\r\n",
        "BEGIN:VCARD\r\nFN:Open\r\nBDAY:1975-05-05\r\n",
        "BEGIN:VCARD\r\nFN:Tail\r\nBDAY:1976-06-06\r\nEND:VCARD\r\nNOTE:after the card\r\n",
        "FN:Bare\r\nBDAY:1977-07-07\r\n",
        "",
        // A vCard 2.1 AGENT's card is part of the card that holds it.
        "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nBDAY:19600101\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Assistant\r\n"
        "BDAY:19610101\r\nEND:VCARD\r\nEND:VCARD\r\n\r\n",
        // No birthday, and so no name to tell it by.
        "BEGIN:VCARD\r\nFN:No Date\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Nor This\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nFN:Last\r\nBDAY:1987-05-16\r\nEND:VCARD\r\n",
    };
    const std::string skipped = "tarnel-import: t.sqlite: skipped ";
    // In the order of the rows. A message names the card that has a birthday, hence "Injected" and
    // not "First"; rows without a vCard, or with two cards but no birthday, are just called a
    // card.
    const std::string messages =
        skipped +
        "\"Blank Start\": its row in the book begins with a blank, as if it went on from another\n" +
        skipped + "\"Injected\": its row in the book holds 2 cards\n" + skipped +
        "\"Open\": the card has no END:VCARD line\n" + skipped +
        "\"Tail\": its row in the book holds more than the card\n" + skipped +
        "a card: its row in the book holds no vCard\n" + skipped +
        "a card: its row in the book holds no vCard\n" + skipped +
        "a card: its row in the book holds 2 cards\n";
    // The row function wraps one text as a row of the book in question. The same rows go into all
    // three kinds and must give the same messages and lines.
    const struct {
        const char *book;
        std::string schema;
        std::function<std::string(std::size_t, const std::string &)> row;
    } books[] = {
        {"Thunderbird", thunderbird_schema,
         [](std::size_t i, const std::string &text) {
             return property("c" + std::to_string(i), "_vCard", text);
         }},
        {"Evolution", evolution_schema + "INSERT INTO folders VALUES ('folder_id', 13, NULL);",
         [](std::size_t i, const std::string &text) { return evolution_contact(std::to_string(i), text); }},
        {"Evolution's cache", cache_schema,
         [](std::size_t i, const std::string &text) { return cached_contact(std::to_string(i), text, 0); }},
    };
    for (const auto &book : books) {
        SCOPED_TRACE(book.book);
        std::string sql = book.schema;
        for (std::size_t i = 0; i < rows.size(); ++i)
            sql += book.row(i, rows[i]);
        const import_run run = import_database(database_bytes(sql));
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(run.messages, messages);
        EXPECT_EQ(written_lines(run), "1.1.1960 Boss\n"
                                      "14.3.1985 Anna\n"
                                      "15.4.1986 Berta\n"
                                      "16.5.1987 Last\n");
        // A row counts as one card, even if it holds two or none: four written and seven skipped
        // make eleven.
        EXPECT_EQ(run.cards, 11);
        EXPECT_EQ(run.skipped, 7);
    }
}

// ---------------------------------------------------------------------------
// Evolution.

TEST(evolution_book, each_contacts_vcard_is_read_and_lists_are_left_out)
{
    // Contact 6 is marked as a list by its column and in its vCard, contact 7 in the vCard alone.
    // Contact 8 has the mark with the value FALSE and remains a contact. Contact 2 has no FN, so
    // its name must be made from N.
    const std::string bytes = database_bytes(
        evolution_schema + "INSERT INTO folders VALUES ('folder_id', 13, NULL);" +
        evolution_contact("1",
                          evolution_card("FN:Anna Schmidt\r\nN:Schmidt;Anna;;;\r\nBDAY:1980-03-22\r\n")) +
        evolution_contact("2", evolution_card("N:Ortega;Carmen;;;\r\nBDAY:1983-08-19\r\n")) +
        evolution_contact("3", evolution_card("FN:Tomás Ruiz\r\nBDAY:19781002\r\n")) +
        evolution_contact("4", evolution_card("FN:Sam Whitfield\r\nBDAY:--0614\r\n")) +
        evolution_contact("5", evolution_card("FN:Olaf Brandt\r\n")) +
        evolution_contact("6", evolution_card("FN:Book Club\r\nX-EVOLUTION-LIST:TRUE\r\nBDAY:2000-01-01\r\n"),
                          true) +
        // A list's mark, in lower case and without the column.
        evolution_contact("7",
                          evolution_card("FN:Club Two\r\nx-evolution-list:true\r\nBDAY:2000-01-02\r\n")) +
        evolution_contact("8",
                          evolution_card("FN:Not a List\r\nX-EVOLUTION-LIST:FALSE\r\nBDAY:2000-01-03\r\n")));
    const import_run run = import_database(bytes);
    EXPECT_FALSE(run.failed);
    // Contacts 1 to 5 and 8. Olaf Brandt has no birthday and is counted without a message, and the
    // two lists are not counted.
    EXPECT_EQ(run.cards, 6);
    // N gives the family name first, but the line has it in speaking order: Ortega;Carmen becomes
    // Carmen Ortega.
    EXPECT_EQ(written_lines(run), "3.1.2000 Not a List\n"
                                  "22.3.1980 Anna Schmidt\n"
                                  "19.8.1983 Carmen Ortega\n"
                                  "2.10.1978 Tomás Ruiz\n");
    EXPECT_EQ(run.messages,
              "tarnel-import: t.sqlite: skipped \"Sam Whitfield\": the birthday \"--0614\" has no year\n");
}

TEST(evolution_book, a_servers_cache_leaves_out_what_was_deleted_offline)
{
    // The four contacts differ in state and mark. The list has state 0, so it is left out for its
    // mark and not for having been deleted.
    const std::string cards =
        cached_contact("a", evolution_card("FN:Kept\r\nBDAY:1990-10-10\r\n"), 0) +
        cached_contact("b", evolution_card("FN:Changed Offline\r\nBDAY:1991-11-11\r\n"), 2) +
        cached_contact("c", evolution_card("FN:Deleted Offline\r\nBDAY:1992-12-12\r\n"), 3) +
        cached_contact("d", evolution_card("FN:A List\r\nX-EVOLUTION-LIST:TRUE\r\n"), 0);
    const import_run run = import_database(database_bytes(cache_schema + cards));
    // A deleted contact and a list are passed over in silence: they count neither as read nor as
    // skipped.
    EXPECT_EQ(run.cards, 2);
    EXPECT_EQ(written_lines(run), "10.10.1990 Kept\n11.11.1991 Changed Offline\n");
    EXPECT_EQ(run.messages, "");

    // A cache without states has nothing deleted.
    const std::string stateless = "CREATE TABLE ECacheObjects (ECacheUID TEXT PRIMARY KEY, ECacheOBJ TEXT);"
                                  "INSERT INTO ECacheObjects VALUES ('a', " +
                                  quoted(evolution_card("FN:Kept\r\nBDAY:1990-10-10\r\n")) + ");";
    // This table has no ECacheState column, so a query that named it without looking first would
    // fail the whole book.
    EXPECT_EQ(written_lines(import_database(database_bytes(stateless))), "10.10.1990 Kept\n");
}

TEST(evolution_book, a_contact_list_is_told_by_its_mark_alone)
{
    EXPECT_TRUE(is_contact_list("BEGIN:VCARD\r\nX-EVOLUTION-LIST:TRUE\r\nEND:VCARD"));
    // Parameters between name and colon, blanks around the value, lower case and plain LF line
    // ends make no difference to the mark.
    EXPECT_TRUE(is_contact_list("BEGIN:VCARD\nX-EVOLUTION-LIST;X-A=b: true \nEND:VCARD"));
    EXPECT_FALSE(is_contact_list("BEGIN:VCARD\r\nX-EVOLUTION-LIST:FALSE\r\nEND:VCARD"));
    // The mark has to be the name of a property. Inside the text of a note it means nothing, and
    // the longer X-EVOLUTION-LISTS on the next line is another property.
    EXPECT_FALSE(is_contact_list("BEGIN:VCARD\r\nNOTE:X-EVOLUTION-LIST:TRUE\r\nEND:VCARD"));
    EXPECT_FALSE(is_contact_list("BEGIN:VCARD\r\nX-EVOLUTION-LISTS:TRUE\r\nEND:VCARD"));
}

// ---------------------------------------------------------------------------
// Telling the kind, and databases that are no book.

TEST(book_kind, a_book_is_told_by_its_tables_and_any_other_database_is_refused)
{
    // A virtual table whose SQL, rewritten in the schema, begins otherwise.
    auto virtual_as = [](const std::string &start) {
        // Makes a real FTS5 table and then changes just its stored SQL text, which SQLite permits
        // while writable_schema is on. The entry in the schema still has no root page of its own,
        // as is usual for virtual tables, and that does not depend on how the text is spelled.
        return "CREATE VIRTUAL TABLE properties USING fts5(card, name, value);"
               "PRAGMA writable_schema=ON;"
               "UPDATE sqlite_schema SET sql = replace(sql, 'CREATE VIRTUAL TABLE', '" +
               start + "') WHERE name = 'properties';";
    };
    // Names of tables and columns match in either case and need no types, but a table that lacks
    // one of the needed columns is no book. The Evolution schema is recognized by its tables,
    // without a row in folders.
    const struct {
        std::string sql;
        book_schema schema;
    } cases[] = {
        {thunderbird_schema, book_schema::thunderbird},
        {"CREATE TABLE PROPERTIES (Card, Name, Value);", book_schema::thunderbird},
        {evolution_schema, book_schema::evolution_local},
        {cache_schema, book_schema::evolution_cache},
        {"CREATE TABLE properties (card TEXT, name TEXT);", book_schema::none},
        {"CREATE TABLE folder_id (uid TEXT, vcard TEXT);", book_schema::none},
        {"CREATE TABLE folders (folder_id TEXT); CREATE TABLE folder_id (uid TEXT);", book_schema::none},
        {"CREATE TABLE ECacheObjects (ECacheUID TEXT);", book_schema::none},
        // A view runs the file's own SQL: never read.
        {"CREATE TABLE t (card, name, value); CREATE VIEW properties AS SELECT * FROM t;", book_schema::none},
        {"CREATE VIRTUAL TABLE properties USING fts5(card, name, value);", book_schema::none},
        // Told by their pages, not by how their SQL is written.
        {virtual_as("CREATE  VIRTUAL TABLE"), book_schema::none},
        {virtual_as("create\tvirtual table"), book_schema::none},
        {virtual_as("CREATE/**/VIRTUAL TABLE"), book_schema::none},
        {"CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT);", book_schema::none},
        {"", book_schema::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        const auto book = book_database::in_memory(database_bytes(c.sql));
        ASSERT_EQ(book->error(), "");
        std::string error;
        // A database that is not a book is an answer, not an error, so error stays empty with none
        // as well. Refusing it is left to import_book, as the end of the test shows.
        EXPECT_EQ(schema_of_book(*book, error), c.schema);
        EXPECT_EQ(error, "");
    }
    import_run run = import_database(database_bytes("CREATE TABLE moz_places (id INTEGER PRIMARY KEY);"));
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.messages, "tarnel-import: t.sqlite holds no address book that tarnel-import can read\n");
}

// Broken files end in one line that names the book, and nothing read before
// the damage is kept.
TEST(broken_book, a_truncated_encrypted_or_corrupt_database_is_one_line_naming_it)
{
    // 400 cards with notes of 300 bytes spread over many pages, so that cuts and overwritten
    // stretches land in the data and not just in the header.
    std::string cards = thunderbird_schema;
    for (int i = 0; i < 400; ++i)
        cards += property("card" + std::to_string(i), "_vCard",
                          vcard("FN:Person " + std::to_string(i) + "\r\nNOTE:" + std::string(300, 'n') +
                                "\r\nBDAY:1970-01-02\r\n"));
    const std::string good = database_bytes(cards);
    // Guards the offsets used below: half and a third of the file must lie well inside the table,
    // and 20000 bytes written at a third must not run past the end.
    ASSERT_GT(good.size(), 100000u);

    // Overwrites bytes in place and leaves the length as it is, so the damage is in the content
    // and not in the size of the file.
    auto with = [&](std::size_t at, const std::string &bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    std::string encrypted = good;
    // The first 16 bytes are the text by which SQLite knows its files. They stay, so the file
    // still looks like a database until the fields after them are read.
    for (std::size_t i = 16; i < encrypted.size(); ++i)
        encrypted[i] = static_cast<char>((i * 7919) >> 3);
    std::string zeroed_tail = good;
    std::fill(zeroed_tail.begin() + static_cast<long>(good.size() / 2), zeroed_tail.end(), '\0');
    const std::string not_a_database = "file is not a database";
    const std::string malformed = "database disk image is malformed";
    // The page size is kept in two bytes at offset 16: 03 01 is 769, which is no power of two.
    // With pages of 4096 bytes, the last case writes from byte 4104 to 8103, inside the second
    // page and past the first eight bytes of its header.
    const struct {
        const char *what;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"the header alone", good.substr(0, 16), not_a_database},
        {"the first page cut", good.substr(0, 1000), malformed},
        {"cut in the middle", good.substr(0, good.size() / 2), malformed},
        {"the pages after the header encrypted", encrypted, not_a_database},
        {"its second half zeroed", zeroed_tail, malformed},
        {"a page size that is none", with(16, std::string("\x03\x01", 2)), not_a_database},
        {"pages overwritten with text", with(good.size() / 3, std::string(20000, 'A')), malformed},
        {"interior pages pointing anywhere", with(4096 + 8, std::string(4000, '\xFF')), malformed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        import_run run;
        run.today = test_today;
        const auto book = book_database::in_memory(c.bytes);
        // Opening reports nothing even for these bytes; the damage shows once the import reads
        // from the database.
        ASSERT_EQ(book->error(), "");
        import_book(run, "t.sqlite", *book);
        EXPECT_TRUE(run.failed);
        // The run must look as if the book had not been touched: no lines and no counts, whatever
        // could be read before the damage was met.
        EXPECT_EQ(run.lines.size(), 0u);
        EXPECT_EQ(run.cards, 0);
        EXPECT_EQ(run.skipped, 0);
        EXPECT_EQ(run.messages, "tarnel-import: cannot read t.sqlite: " + c.problem + "\n");
    }
}

// SQLite's messages may quote the schema, whose names may hold line breaks:
// still one line.
TEST(broken_book, a_message_quoting_the_schema_stays_on_one_line)
{
    // Deleting the table's entry from the schema leaves an index on a table that is no longer
    // there. SQLite then refuses the schema when the bytes are opened again, and names the index
    // in its message.
    const std::string bytes = database_bytes("CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
                                             "CREATE INDEX \"line\nbreak\" ON properties(card);"
                                             "PRAGMA writable_schema=ON;"
                                             "DELETE FROM sqlite_schema WHERE type = 'table';");
    const auto book = book_database::in_memory(bytes);
    ASSERT_EQ(book->error(), "");
    import_run run;
    run.today = test_today;
    import_book(run, "t.sqlite", *book);
    EXPECT_TRUE(run.failed);
    // The line break in the index name is shown as a question mark, so the message still ends
    // where the one line ends.
    EXPECT_EQ(run.messages, "tarnel-import: cannot read t.sqlite: malformed database schema (line?break) - "
                            "no such table: main.properties\n");
}

// A statement the file's schema could hide code in never runs: triggers and
// views are off, and so are functions the schema calls that are not harmless.
TEST(broken_book, the_schemas_own_code_never_runs)
{
    // The trigger exists when the row for Anna is inserted, but that happens in the connection
    // that builds the database, before the reader opens it.
    const std::string bytes = database_bytes(
        thunderbird_schema + "CREATE TABLE log (what TEXT);" +
        "CREATE TRIGGER t AFTER INSERT ON properties BEGIN INSERT INTO log VALUES ('ran'); END;" +
        property("a", "_vCard", vcard("FN:Anna\r\nBDAY:1985-03-14\r\n")));
    const auto book = book_database::in_memory(bytes);
    ASSERT_EQ(book->error(), "");
    import_run run;
    run.today = test_today;
    import_book(run, "t.sqlite", *book);
    EXPECT_EQ(written_lines(run), "14.3.1985 Anna\n");
    // And SQL cannot write through the connection.
    char *error = nullptr;
    // The insert must fail on the reader's own connection, whatever SQL is given to it.
    EXPECT_NE(sqlite3_exec(book->handle(), "INSERT INTO log VALUES ('x')", nullptr, nullptr, &error),
              SQLITE_OK);
    sqlite3_free(error);
    // A generated column whose expression is not harmless is refused, not run.
    const std::string generated =
        database_bytes("CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
                       "PRAGMA writable_schema=ON;"
                       "UPDATE sqlite_schema SET sql = 'CREATE TABLE properties (card TEXT, name TEXT, "
                       "value TEXT AS (load_extension(''/x'')))' WHERE name = 'properties';");
    import_run refused;
    refused.today = test_today;
    const auto other = book_database::in_memory(generated);
    if (other->error().empty())
        import_book(refused, "t.sqlite", *other);
    EXPECT_TRUE(refused.failed);
}

// The header's suggested cache size (offset 48) is the file's to write and
// ours to ignore: with it a book would keep every page it reads in memory.
TEST(broken_book, a_header_asking_for_a_huge_page_cache_is_ignored)
{
    // 1000 notes of 9000 bytes make a book of more than 8 MiB, at least twice the heap it is read
    // with. If its pages all stayed in memory, the import would run out of it.
    std::string cards = thunderbird_schema;
    for (int i = 0; i < 1000; ++i)
        cards += property("card" + std::to_string(i), "_vCard",
                          vcard("FN:Person " + std::to_string(i) + "\r\nNOTE:" + std::string(9000, 'n') +
                                "\r\nBDAY:1970-01-02\r\n"));
    std::string bytes = database_bytes(cards);
    ASSERT_GT(bytes.size(), std::size_t(8) << 20);
    const std::uint32_t pages = 1000000;
    // The header stores numbers with the highest byte first: 1000000 is 0x000F4240, so the bytes
    // written are 00, 0F, 42 and 40. At 4096 bytes a page, that asks for about 4 GB of cache.
    for (int i = 0; i < 4; ++i)
        bytes[48 + static_cast<std::size_t>(i)] = static_cast<char>(pages >> (24 - 8 * i));
    harness::temp_dir dir("tarnel-book-cache");
    const fs::path file = dir.write_file("abook.sqlite", bytes);

    const auto book = book_database::open_copy(file.string());
    ASSERT_EQ(book->error(), "");
    const import_run run = import_under_small_heap(*book);
    EXPECT_EQ(run.messages, "");
    // All the cards arrive without a message, so the limit was not reached at any point of the
    // reading.
    EXPECT_EQ(run.cards, 1000);
    EXPECT_EQ(run.lines.size(), 1000u);
}

// The cards whose rows lie apart are read again, by their uids while they
// are few, else as every card without a _vCard: either way each once.
TEST(thunderbird_book, cards_with_rows_apart_are_read_once_however_many)
{
    // Each step adds two cards with rows at both ends of the table, one older and one newer, so
    // these are 2, 20, 22 and 60 such cards.
    for (const int apart : {1, 10, 11, 30}) {
        SCOPED_TRACE(apart);
        std::string sql = thunderbird_schema, end;
        for (int i = 0; i < apart; ++i) {
            const std::string older = "old" + std::to_string(i), newer = "new" + std::to_string(i);
            // The older card has its name and year here and its month and day in end. The newer
            // one is complete with its vCard, but a stray PopularityIndex row in end still splits
            // it.
            sql +=
                property(older, "DisplayName", "Older " + std::to_string(i)) +
                property(older, "BirthYear", "1960") + property(newer, "PopularityIndex", "1") +
                property(newer, "_vCard", vcard("FN:Newer " + std::to_string(i) + "\r\nBDAY:19800101\r\n"));
            end += property(older, "BirthMonth", "5") + property(older, "BirthDay", "6") +
                   property(newer, "PopularityIndex", "2");
        }
        const import_run run = import_database(database_bytes(sql + end));
        EXPECT_EQ(run.messages, "");
        // The count is what would reveal a card read in both passes, since the searches below are
        // content with one match or more.
        EXPECT_EQ(run.cards, 2 * apart);
        const std::string written = written_lines(run);
        for (int i = 0; i < apart; ++i) {
            EXPECT_NE(written.find("6.5.1960 Older " + std::to_string(i) + "\n"), std::string::npos) << i;
            EXPECT_NE(written.find("1.1.1980 Newer " + std::to_string(i) + "\n"), std::string::npos) << i;
        }
    }
}

// Values are read by their row ids: a table whose columns take one or two of
// SQLite's names for them is read by the third, one that takes all three
// fails alone.
TEST(broken_book, columns_named_as_the_row_ids_leave_another_name_or_fail_the_book)
{
    // The values for card, name and value, without brackets, so that the values of the extra
    // columns can be put in front of them.
    const std::string card = "'c', '_vCard', " + quoted(vcard("FN:Anna\r\nBDAY:19850314\r\n"));
    // SQLite knows the row id as rowid, _rowid_ and oid, in either case, and a column of that name
    // hides it. With one or two of them taken, a third still reaches the row id; with all three
    // taken there is none left to read by.
    const struct {
        std::string columns;
        std::string messages;
        std::string written;
    } cases[] = {
        {"rowid", "", "14.3.1985 Anna\n6.5.1960 Older\n"},
        {"rowid INTEGER, _ROWID_", "", "14.3.1985 Anna\n6.5.1960 Older\n"},
        {"rowid, _rowid_, OID", "tarnel-import: cannot read t.sqlite: its table properties has no row ids\n",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        // Every column before card, name and value holds 7, whatever its name.
        std::string taken, sevens;
        // Cuts the list at ", ". For "rowid INTEGER, _ROWID_" this leaves taken as "rowid INTEGER,
        // _ROWID_, " and sevens as "7, 7, ". After the last piece, start lies beyond the end and
        // the loop stops.
        for (std::size_t start = 0; start < c.columns.size();) {
            std::size_t end = c.columns.find(", ", start);
            if (end == std::string::npos)
                end = c.columns.size();
            taken += c.columns.substr(start, end - start) + ", ";
            sevens += "7, ";
            start = end + 2;
        }
        // The first INSERT names no columns and must fill the extra ones with 7. The second names
        // its three, which leaves the extra ones NULL. A reader that took such a column for the
        // row id would look for row 7 or for none.
        const std::string sql =
            "CREATE TABLE properties (" + taken + "card TEXT, name TEXT, value TEXT);" +
            "INSERT INTO properties VALUES (" + sevens + card + ");" +
            "INSERT INTO properties (card, name, value) VALUES ('o', 'DisplayName', 'Older'),"
            " ('o', 'BirthYear', '1960'), ('o', 'BirthMonth', '5'), ('o', 'BirthDay', '6');";
        const import_run run = import_database(database_bytes(sql));
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(written_lines(run), c.written);
    }
}

// Thunderbird appends the rows of an edited card at the end of its table:
// the cards whose rows lie apart are read again in the order of their card,
// and that sort holds row ids, never the values. A book of photos many times
// SQLite's heap is read whole with one row apart, and with an older card
// whose rows lie at both ends.
TEST(broken_book, a_book_of_photos_with_rows_apart_is_read_within_a_small_heap)
{
    // 300 cards with a photo of 40000 characters come to 12 million bytes. They are made by SQLite
    // itself, char(13, 10) being the CRLF, so the SQL text stays short.
    const std::string photos =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO properties SELECT 'uid-' || i, '_vCard', 'BEGIN:VCARD' || char(13, 10) ||"
        " 'VERSION:4.0' || char(13, 10) || 'FN:Person ' || i || char(13, 10) ||"
        " 'BDAY;VALUE=DATE:19800101' || char(13, 10) || 'PHOTO:data:image/jpeg;base64,' ||"
        " printf('%.*c', 40000, 'A') || char(13, 10) || 'END:VCARD' || char(13, 10) FROM n;";
    // One more row for uid-7 at the end of the table, as an edit would leave it: the card is now
    // in two places, and its large vCard must not be carried through a sort.
    const std::string stray = property("uid-7", "PopularityIndex", "3");
    const std::string older =
        property("old", "DisplayName", "Older Card") + property("old", "BirthYear", "1960");
    const std::string older_end = property("old", "BirthMonth", "5") + property("old", "BirthDay", "6");
    // The first book has one card split by the stray row. The second also has an older card whose
    // halves enclose the photos, so it can be put together only by reading across the whole book.
    const struct {
        std::string sql;
        int cards;
        std::string older_line;
    } books[] = {
        {thunderbird_schema + photos + stray, 300, ""},
        {thunderbird_schema + older + photos + stray + older_end, 301, "6.5.1960 Older Card\n"},
    };
    for (const auto &c : books) {
        harness::temp_dir dir("tarnel-book-photos");
        const std::string bytes = database_bytes(c.sql);
        // Makes sure that the book is still far larger than the heap of 4 MiB, without which the
        // test would prove nothing.
        ASSERT_GT(bytes.size(), std::size_t(11) << 20);
        const fs::path file = dir.write_file("abook.sqlite", bytes);
        const auto book = book_database::open_copy(file.string());
        ASSERT_EQ(book->error(), "");
        const import_run run = import_under_small_heap(*book);
        EXPECT_EQ(run.messages, "");
        EXPECT_EQ(run.cards, c.cards);
        ASSERT_EQ(run.lines.size(), static_cast<std::size_t>(c.cards));
        const std::string written = written_lines(run);
        EXPECT_NE(written.find("1.1.1980 Person 7\n"), std::string::npos);
        // For the first book the text looked for is empty and is found at the start, so this check
        // counts for the second book alone.
        EXPECT_NE(written.find(c.older_line), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// The private copy.

TEST(book_copy, the_copy_sits_in_a_private_folder_with_its_companions_and_goes_away)
{
    harness::temp_dir dir("tarnel-book-copy");
    const fs::path book = dir.write_file("profile/abook.sqlite", database_bytes(thunderbird_schema));
    dir.write_file("profile/abook.sqlite-wal", "");
    dir.write_file("profile/abook.sqlite-journal", "journal");
    // The copy is given an open descriptor together with the path. The descriptor gives the
    // database itself, the path leads to the companions beside it, and the third argument is the
    // name used in messages.
    const int fd = open(book.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string copied;
    {
        // The inner block ends the life of the copy. Its path is kept in copied, outside the
        // block, so that the test can look for the folder afterwards.
        const book_copy copy(fd, book.string(), "abook.sqlite");
        ASSERT_EQ(copy.error(), "");
        copied = copy.database();
        struct stat status;
        ASSERT_EQ(stat(fs::path(copied).parent_path().c_str(), &status), 0);
        // The mask takes in the set-id and sticky bits too, so the folder must be open to its
        // owner and have no other bit set.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(harness::read_file(copied), harness::read_file(book));
        // An empty -wal is copied as well, and the journal with its content. SQLite looks for
        // these companions by the name of the database, so they have to carry the copy's name.
        EXPECT_TRUE(fs::exists(copied + "-wal"));
        EXPECT_EQ(harness::read_file(copied + "-journal"), "journal");
    }
    // The whole folder must be gone with the object, companions included, not just the database
    // file.
    EXPECT_FALSE(fs::exists(fs::path(copied).parent_path()));

    // A companion that is no regular file is no book to read.
    fs::remove(dir.file("profile/abook.sqlite-wal"));
    // A folder now stands where the -wal file was, while the database and the journal are as
    // before. The copy has to fail as a whole, because without its companion the database might be
    // read in an outdated state.
    fs::create_directory(dir.file("profile/abook.sqlite-wal"));
    {
        const book_copy copy(fd, book.string(), "abook.sqlite");
        EXPECT_EQ(copy.error(), "cannot read abook.sqlite-wal: it is not a regular file");
        // An empty path goes with the error, so no half-made copy can be opened by mistake.
        EXPECT_EQ(copy.database(), "");
    }
    close(fd);
}

TEST(book_copy, a_temporary_folder_that_cannot_be_made_is_reported)
{
    harness::temp_dir dir("tarnel-book-copy");
    const fs::path book = dir.write_file("abook.sqlite", database_bytes(thunderbird_schema));
    const int fd = open(book.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string missing = dir.file("no-such-folder").string();
    // The variable belongs to the whole process and is unset below, so that later tests do not
    // look for their temporary folder in this one.
    setenv("TMPDIR", missing.c_str(), 1);
    {
        const book_copy copy(fd, book.string(), "abook.sqlite");
        // The message names the folder that was tried, with its slash, and the system's reason,
        // and calls the book by its given name instead of its path.
        EXPECT_EQ(copy.error(), "cannot copy abook.sqlite into " + missing + "/: No such file or directory");
    }
    unsetenv("TMPDIR");
    close(fd);
}
