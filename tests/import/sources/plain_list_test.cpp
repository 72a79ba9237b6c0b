// SPDX-License-Identifier: GPL-2.0-or-later
// A hand-kept list in the tile's plain format named as an input: read line by
// line as the tile reads it, its names made to fit as a card's are, its
// rejected lines told as skipped cards, and its birthdays merged with a book's.
#include "import/sources/plain_list.h"

#include "import_support.h"
#include "plain_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// Builds the whole line expected on a skip, with the source name "mine" fixed in it, so it fits
// only imports that the tests run under that name. The number is the line as the tile counts it:
// blank lines, comments and the rest of an overlong line each take one.
std::string skipped_line(int line, const std::string &why)
{
    return "tarnel-import: mine:" + std::to_string(line) + ": skipped a line: " + why + "\n";
}

// The rows are filled in by position, so a new field belongs at the end with a default, as
// encoding has; put in between, it would shift the values of the rows below.
struct list_case {
    const char *what;
    std::string input;
    // In the order of the output, not of the input: Signs, Ninety and Five, all of 1 February, go
    // in that way and are expected as Five, Ninety, Signs.
    std::string lines;  // written, without the opening comment
    std::string messages;
    // Blank and rejected lines count here too. The row with each kind of rejected line has ten
    // lines, one of them a comment: 9 cards, 8 of them skipped and one birthday kept.
    std::int64_t cards = 0;  // lines that are no comment
    std::int64_t skipped = 0;
    name_encoding encoding = name_encoding::latin1;
};

const std::string a60(60, 'a');

TEST(plain_list, each_line_the_tile_loads_is_a_birthday_and_each_it_rejects_a_card_skipped)
{
    // The rows rest on a today of 4.3.2026: that date loads, and 5.3.2026 is rejected as in the
    // future. Another date in the import helper would break both rows.
    const list_case cases[] = {
        {"the tile's own example, comments and a date of today",
         "# birthdays\n5.1.1940 Grandma by hand\n  # indented\n4.3.2026 Born today\n",
         "5.1.1940 Grandma by hand\n4.3.2026 Born today\n", "", 2, 0},
        {"quoted names keep inner blanks and lose what follows; blanks at the start go",
         "1.2.1980 \"  Ann  Lee \" anything\n2.2.1980 \"Bob\n3.2.1980 Cy \t\n",
         "1.2.1980 Ann  Lee\n2.2.1980 Bob\n3.2.1980 Cy\n", "", 3, 0},
        {"dates as the tile scans them: signs, one digit, a two-digit year, a long year",
         "1.+2.1980 Signs\n1.2.90 Ninety\n01.02.19801 Five\n",
         "1.2.1980 Five\n1.2.0090 Ninety\n1.2.1980 Signs\n", "", 3, 0},
        {"every kind of rejected line, numbered as the tile numbers them",
         "# one\n\n  \t\nJohn 1.1.1980\n31.2.1990 No such day\n5.3.2026 Tomorrow\n1.1\n6.6.1966\n7.7.1977 "
         "\"\"\n"
         "8.8.1988 Kept\n",
         "8.8.1988 Kept\n",
         skipped_line(2, "it is blank") + skipped_line(3, "it is blank") +
             skipped_line(4, "it does not begin with a number") +
             skipped_line(5, "its date is out of range or in the future") +
             skipped_line(6, "its date is out of range or in the future") +
             skipped_line(7, "its date is out of range or in the future") +
             skipped_line(8, "it gives no name") + skipped_line(9, "it gives no name"),
         9, 8},
        {"a line of more than 100 bytes is two lines; its name is cut at 49 bytes",
         "1.1.1980 " + a60 + std::string(40, 'b') + "\n2.2.1980 Next\n",
         "1.1.1980 " + std::string(49, 'a') + "\n2.2.1980 Next\n",
         "tarnel-import: mine:1: \"" + a60 + "\u2026\" written as \"" + std::string(49, 'a') +
             "\": tarnel keeps 49 bytes of a name\n" + skipped_line(2, "it does not begin with a number"),
         3, 1},
        {"CR LF line ends give the same names", "5.1.1940 Grandma\r\n\r\n6.1.1940 \"Grandpa\"\r\n",
         "5.1.1940 Grandma\n6.1.1940 Grandpa\n", skipped_line(2, "it is blank"), 3, 1},
        {"UTF-8 names are read as UTF-8, others as ISO 8859-1 bytes",
         "1.1.1980 J\xC3\xBCrgen U\n2.1.1980 J\xFCrgen L\n3.1.1980 \xC3\n",
         "1.1.1980 J\xFCrgen U\n2.1.1980 J\xFCrgen L\n3.1.1980 \xC3\n", "", 3, 0},
        {"the same with --utf8", "1.1.1980 J\xC3\xBCrgen U\n2.1.1980 J\xFCrgen L\n",
         "1.1.1980 J\xC3\xBCrgen U\n2.1.1980 J\xC3\xBCrgen L\n", "", 2, 0, name_encoding::utf8},
        {"a UTF-8 name in another script is romanized as a card's name is",
         "1.1.1980 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n", "1.1.1980 Ivan\n", "", 1, 0},
        {"a name of controls alone cannot be written", "1.1.1980 \"\x01\"\n", "",
         "tarnel-import: mine:1: skipped \" \": no character of the name can be written\n", 1, 1},
        {"comments alone are a list without birthdays", "# nobody yet\n", "", "", 0, 0},
        {"and with blank lines too", "# nobody yet\n\n# not even here\n", "", skipped_line(2, "it is blank"),
         1, 1},
        {"an empty file is an empty list", "", "", "", 0, 0},
        {"so is one of blank lines alone", "\n \n", "", skipped_line(1, "it is blank") + skipped_line(2, "it is blank"),
         2, 2},
        {"the same line twice is written once", "1.1.1980 Ann\n1.1.1980 Ann\n1.1.1981 Ann\n",
         "1.1.1980 Ann\n1.1.1981 Ann\n", "", 3, 0},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.what);
        const import_run run = import_text(c.input, c.encoding, "mine");
        // Skipped lines alone are no failure, not even where nothing is written, as with an empty
        // file or one of blank lines.
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(written_lines(run), c.lines);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(run.cards, c.cards);
        EXPECT_EQ(run.skipped, c.skipped);
        expect_reads_back(run);
    }
}

TEST(plain_list, a_file_that_is_neither_fails_as_before_and_a_vcard_file_stays_one)
{
    // None of these has a line that loads, and each has one that is neither blank nor a comment.
    // That is what parts them from the lists without birthdays above; the comment in the first
    // does not save it.
    const char *const neither[] = {"Ann: 24 December\n# and a comment\n", "31.2.1990 Nobody\n", "\x89PNG\r\n"};
    for (const std::string input : neither) {
        SCOPED_TRACE(input);
        const import_run run = import_text(input, name_encoding::latin1, "mine");
        EXPECT_TRUE(run.failed);
        // One message for the file as a whole: the lines tried on the way are neither reported as
        // skipped nor counted as cards.
        EXPECT_EQ(run.messages, "tarnel-import: mine is not a vCard file (it has no BEGIN:VCARD line)\n");
        EXPECT_EQ(run.cards, 0);
        EXPECT_TRUE(run.lines.empty());
    }
    // A BEGIN:VCARD line anywhere makes a vCard file, whose plain lines mean nothing.
    const import_run run = import_text("1.1.1980 Ann\nBEGIN:VCARD\nFN:Bob\nBDAY:1970-05-06\nEND:VCARD\n",
                                       name_encoding::latin1, "mine");
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(written_lines(run), "6.5.1970 Bob\n");
    // The plain line before the card is dropped without a message, too.
    EXPECT_EQ(run.messages, "");
}

TEST(plain_list, a_birthday_in_a_list_and_in_a_book_is_written_once)
{
    import_run run;
    // Set before the first import, since dates are judged against it while the lines are read.
    run.today = test_today;
    import_vcard_bytes(run, "book.vcf", "BEGIN:VCARD\r\nFN:Ann\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n");
    import_vcard_bytes(run, "mine", "6.5.1970 Ann\n6.5.1971 Ann\n7.5.1970 Grandma\n");
    EXPECT_FALSE(run.failed);
    // One card and three lines. Ann of 1970 counts both times she is read, though only three
    // birthdays are written; Ann of 1971 stays, as the year is part of what makes two entries the
    // same.
    EXPECT_EQ(run.cards, 4);
    EXPECT_EQ(written_lines(run), "6.5.1970 Ann\n6.5.1971 Ann\n7.5.1970 Grandma\n");
}

// What the tile loads from a file, and which lines it rejects, as its own
// reader finds them; the list must find the same, read in any pieces.
TEST(plain_list, reads_what_the_tiles_reader_reads_in_pieces_of_any_size)
{
    // The second input goes round the 100-byte limit: a line of 104 bytes, a comment of exactly
    // 100, and a quoted name that neither closes nor ends in a line feed.
    const std::string inputs[] = {
        "# c\n1.1.1980 Ann\n\nx\n31.2.1990 No\n2.2.1980\n3.3.1980 \"Q\" r\n",
        "1.1.1980 " + std::string(95, 'n') + "\n" + std::string(100, '#') + "\n2.2.1980 \"" +
            std::string(120, 'q'),
        std::string("1.1.1980 A\0B\n\0\n2.2.1980 \xE9t\xE9\r\n", 27),
        "4.4.1980 last line without a line feed",
    };
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const plain_run tile = read_plain_text(input);
        // Pieces of one byte put a border between any two bytes, within a date or a quoted name as
        // well. The last size is larger than the input, so only the reader's buffer limits a call.
        for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(100), input.size() + 1}) {
            SCOPED_TRACE(piece);
            std::size_t offset = 0;
            std::vector<loaded_entry> loaded;
            std::string rejected;
            const plain_list_counts counts = read_plain_list(
                [&](char *buffer, std::size_t size) {
                    // Once the input is used up the count is 0, which tells the reader that it has
                    // ended. The last input has 38 bytes: in pieces of 3 that makes twelve full
                    // calls, one of 2 bytes, then 0.
                    const std::size_t count = std::min({size, piece, input.size() - offset});
                    input.copy(buffer, count, offset);
                    offset += count;
                    return static_cast<long>(count);
                },
                local_today(),
                [&](plain_list_line &&line) {
                    // A reason marks a rejected line; without one the line carries a birthday. Its
                    // name comes as UTF-8 and uncut, so it is turned into Latin-1 first and cut at
                    // 49 bytes after that: the other way round, an é would use up two of the 49.
                    if (line.why)
                        rejected += std::to_string(line.line) + " ";
                    else
                        loaded.push_back({utf8_to_latin1(line.name).bytes.substr(0, 49), line.date.day,
                                          line.date.month, line.date.year});
                });
            EXPECT_EQ(counts.error, 0);
            EXPECT_EQ(counts.birthdays, tile.count);
            // A copy, because the tile's result is compared again for the next piece size.
            std::vector<loaded_entry> expected = tile.entries;
            // Compares names only, which is enough while no input loads the same name twice.
            // Entries with equal names could come out of the two sorts in different orders and
            // fail the comparison.
            auto order = [](const loaded_entry &a, const loaded_entry &b) { return a.name < b.name; };
            std::sort(expected.begin(), expected.end(), order);
            std::sort(loaded.begin(), loaded.end(), order);
            EXPECT_EQ(loaded, expected);
            // The tile's messages name the same lines, in the same order.
            std::string tile_lines;
            // The number starts five bytes on, after "line ", and stoi stops at the first
            // character that is no digit. Without a number there it would throw.
            for (std::size_t at = tile.messages.find("line "); at != std::string::npos;
                 at = tile.messages.find("line ", at + 1))
                tile_lines += std::to_string(std::stoi(tile.messages.substr(at + 5))) + " ";
            // Left unsorted, so the order counts here. For the first input both sides are "3 4 5 6
            // ": the blank line, the x, the 31st of February and the date without a name.
            EXPECT_EQ(rejected, tile_lines);
        }
    }
}

}  // namespace
