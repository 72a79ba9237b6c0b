// SPDX-License-Identifier: GPL-2.0-or-later
// Lines here carry dates far in the past, so the real clock never decides;
// the tests against today run under a faked clock (faked_today_test.cpp).
#include "plain_input.h"

#include "data/birthday_list.h"
#include "data/plain_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Pins down how the plain reader splits its input into lines, which message a rejected line gets,
// and which names and dates it accepts. Most tests are tables of this type handed to check(),
// which reads each input into an emptied list and compares messages, entries and count.
// is_valid_birth_date() is also tested directly, at the limits of its arguments. The last tests
// feed long and random input, where expect_sane_messages() and pieces_of() check general rules in
// place of a fixed result.
struct plain_case {
    const char *what;
    std::string input;
    std::string messages;
    std::vector<loaded_entry> entries;  // in ring order
};

// The list is global, so it is emptied around each test. Cases within one table do not build on
// each other either, because read_plain_text() empties it again.
class plain_reader : public testing::Test {
protected:
    void SetUp() override
    {
        clear_birthdays();
    }
    void TearDown() override
    {
        clear_birthdays();
    }

    static void check(const std::vector<plain_case> &cases)
    {
        for (const plain_case &c : cases) {
            // Names the case in each failure below, which would otherwise point at the same lines
            // for the whole table.
            SCOPED_TRACE(c.what);
            const plain_run run = read_plain_text(c.input);
            EXPECT_EQ(run.messages, c.messages);
            EXPECT_EQ(run.entries, c.entries);
            // The returned count must match the entries loaded by this run alone.
            EXPECT_EQ(run.count, static_cast<int>(c.entries.size()));
        }
    }
};

// The longest name that is kept; longer ones in the tables are cut to this.
const std::string a49(49, 'a');

TEST_F(plain_reader, numbers_every_piece_as_a_line)
{
    check({
        {"comments, indented comments and blank lines count",
         "# a comment\n   \t# indented\n\n \t \r\n09.05.1980 Ann\nx\n",
         not_a_number(3) + not_a_number(4) + not_a_number(6),
         {{"Ann", 9, 5, 1980}}},
        {"the end of the file after a final line feed is no line",
         "09.05.1980 Ann\n",
         "",
         {{"Ann", 9, 5, 1980}}},
        {"a last line without a line feed", "x\n09.05.1980 Ann", not_a_number(1), {{"Ann", 9, 5, 1980}}},
        {"an empty file", "", "", {}},
        {"a lone line feed is a blank line", "\n", not_a_number(1), {}},
        {"99 characters and the line feed are one piece",
         "01.01.1980 " + std::string(88, 'a') + "\nx\n",
         not_a_number(2),
         {{a49, 1, 1, 1980}}},
        {"100 characters, then the line feed alone as a blank line",
         "01.01.1980 " + std::string(89, 'a') + "\nx\n",
         not_a_number(2) + not_a_number(3),
         {{a49, 1, 1, 1980}}},
        {"the rest of a long line is a line of its own",
         "01.01.1980 " + std::string(89, 'a') + "02.02.1981 Bob\nx\n",
         not_a_number(3),
         {{a49, 1, 1, 1980}, {"Bob", 2, 2, 1981}}},
        {"a long line's rest that is no number",
         "01.01.1980 " + std::string(150, 'a') + "\n09.05.1980 Ann\n",
         not_a_number(2),
         {{a49, 1, 1, 1980}, {"Ann", 9, 5, 1980}}},
        {"a NUL byte does not hide the line feed after it",
         std::string("\0\n09.05.1980 Ann\n", 17),
         not_a_number(1),
         {{"Ann", 9, 5, 1980}}},
        {"one message per line, the first that applies",
         "09.13.1980\n31.04.1980 \"\"\nx09.05.1980\n",
         invalid_date(1) + invalid_date(2) + not_a_number(3),
         {}},
        {"two equal lines both load, the later first",
         "09.05.1980 Ann\n09.05.1980 Ann\n09.05.1981 Ann\n",
         "",
         {{"Ann", 9, 5, 1981}, {"Ann", 9, 5, 1980}, {"Ann", 9, 5, 1980}}},
    });
}

TEST_F(plain_reader, takes_quoted_and_unquoted_names)
{
    // A quote matters only as the first character of the name. Then the name runs to the next
    // quote, and line ends are part of it if that quote is missing, so a lone quote yields a name
    // of one line feed. Without a leading quote the name stops at the first carriage return or
    // line feed. Leading blanks are dropped and trailing ones kept. The first character other than
    // a blank must be a digit, so signs, dots and bytes from 128 up are refused before the date is
    // scanned.
    check({
        {"unquoted name to the line end", "09.05.1980 Ann Lee\n", "", {{"Ann Lee", 9, 5, 1980}}},
        {"trailing spaces and tabs stay", "09.05.1980 Ann \t \n", "", {{"Ann \t ", 9, 5, 1980}}},
        {"a hash inside a name is text", "09.05.1980 Ann #1\n", "", {{"Ann #1", 9, 5, 1980}}},
        {"a quote inside an unquoted name is text",
         "09.05.1980 Ann \"Lee\"\n",
         "",
         {{"Ann \"Lee\"", 9, 5, 1980}}},
        {"blanks before the name are skipped", "09.05.1980 \t  Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"an indented line", "  \t09.05.1980 Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"carriage returns end names like line feeds",
         "09.05.1980 Ann Lee\r\n10.05.1980 Bob\r\n\r\n",
         not_a_number(3),
         {{"Ann Lee", 9, 5, 1980}, {"Bob", 10, 5, 1980}}},
        {"a lone carriage return ends an unquoted name", "09.05.1980 Ann\rLee\n", "", {{"Ann", 9, 5, 1980}}},
        {"quoted keeps inner and outer spaces",
         "09.05.1980 \"  Ann  Lee \"\n",
         "",
         {{"  Ann  Lee ", 9, 5, 1980}}},
        {"text after the closing quote is ignored", "09.05.1980 \"Ann\" Lee\n", "", {{"Ann", 9, 5, 1980}}},
        {"without a closing quote the line feed belongs to the name",
         "09.05.1980 \"Ann Lee\n",
         "",
         {{"Ann Lee\n", 9, 5, 1980}}},
        {"without a closing quote a carriage return does too",
         "09.05.1980 \"Ann\r\n",
         "",
         {{"Ann\r\n", 9, 5, 1980}}},
        {"without a closing quote at the end of the file", "09.05.1980 \"Ann", "", {{"Ann", 9, 5, 1980}}},
        {"a lone quote makes the line feed the name", "09.05.1980 \"\n", "", {{"\n", 9, 5, 1980}}},
        {"empty quotes are no name", "09.05.1980 \"\" Ann\n", no_name(1), {}},
        {"nothing after the date", "09.05.1980\n", no_name(1), {}},
        {"only blanks after the date", "09.05.1980 \t \r\n", no_name(1), {}},
        {"the date at the end of the file", "09.05.1980", no_name(1), {}},
        {"a name is cut to 49 bytes",
         "09.05.1980 " + std::string(60, 'b') + "\n",
         "",
         {{std::string(49, 'b'), 9, 5, 1980}}},
        {"names are bytes", "09.05.1980 J\xc3\xbcrgen \xff\n", "", {{"J\xc3\xbcrgen \xff", 9, 5, 1980}}},
        {"lines that do not begin with a digit",
         "Ann 09.05.1980\n\xc3\xa9 09.05.1980 Ann\n+09.05.1980 Ann\n-9.05.1980 Ann\n.09.05.1980 "
         "Ann\n\xff\n\x80\n",
         not_a_number(1) + not_a_number(2) + not_a_number(3) + not_a_number(4) + not_a_number(5) +
             not_a_number(6) + not_a_number(7),
         {}},
    });
}

TEST_F(plain_reader, scans_the_date_as_two_two_and_four_characters)
{
    // Date and name are found separately. The scan skips white space after a dot, but the name
    // starts after the first blank behind the date's beginning, so "09. 5.1980 Ann" gives 9.5.1980
    // and the name "5.1980 Ann". A sign uses up one of the characters a number may have: "-1980"
    // is read as -198 and "+1980" as 198. A third digit in the day or month stands where the dot
    // should be and makes the date invalid, while extra characters after the year are ignored up
    // to the next blank.
    check({
        {"single digits", "9.5.1980 Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"a plus sign after a dot", "09.+5.1980 Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"a minus sign makes the month invalid", "09.-5.1980 Ann\n", invalid_date(1), {}},
        {"a negative year", "09.05.-980 Ann\n", "", {{"Ann", 9, 5, -980}}},
        {"a minus sign is one of the year's four characters", "09.05.-1980 Ann\n", "", {{"Ann", 9, 5, -198}}},
        {"a signed three-digit year", "09.05.+980 Ann\n", "", {{"Ann", 9, 5, 980}}},
        {"the sign is one of the year's four characters", "09.05.+1980 Ann\n", "", {{"Ann", 9, 5, 198}}},
        {"a blank after the first dot ends the token", "09. 5.1980 Ann\n", "", {{"5.1980 Ann", 9, 5, 1980}}},
        {"a blank after the second dot ends the token", "09.05. 1980 Ann\n", "", {{"1980 Ann", 9, 5, 1980}}},
        {"a tab after a dot", "09.\t5.1980 Ann\n", "", {{"5.1980 Ann", 9, 5, 1980}}},
        {"a three-digit day", "123.05.1980 Ann\n", invalid_date(1), {}},
        {"a three-digit month", "09.123.1980 Ann\n", invalid_date(1), {}},
        {"a five-digit year takes four digits", "09.05.19801 Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"the rest of the token is ignored", "09.05.1980.7x Ann\n", "", {{"Ann", 9, 5, 1980}}},
        {"no year", "09.05 Ann\n", invalid_date(1), {}},
        {"no year after the second dot", "09.05. Ann\n", invalid_date(1), {}},
        {"a blank before a dot", "09 .05.1980 Ann\n", invalid_date(1), {}},
        {"two dots", "09..05.1980 Ann\n", invalid_date(1), {}},
        {"a name glued to the date belongs to the token", "09.05.1980Ann Lee\n", "", {{"Lee", 9, 5, 1980}}},
        {"a glued name and nothing else", "09.05.1980Ann\n", no_name(1), {}},
        {"a two-digit year is of the first century", "09.05.90 Ann\n", "", {{"Ann", 9, 5, 90}}},
        {"year 0", "01.01.0 Ann\n", "", {{"Ann", 1, 1, 0}}},
        {"a year far ahead", "01.01.9999 Ann\n", invalid_date(1), {}},
    });
}

TEST_F(plain_reader, checks_the_calendar)
{
    // An impossible day or month is reported the same way as a date that cannot be scanned. 1900
    // is no leap year, since it is divisible by 100 but not by 400; 2000 is one.
    check({
        {"29 February 2000", "29.02.2000 Ann\n", "", {{"Ann", 29, 2, 2000}}},
        {"29 February 1996", "29.02.1996 Ann\n", "", {{"Ann", 29, 2, 1996}}},
        {"29 February 1900", "29.02.1900 Ann\n", invalid_date(1), {}},
        {"29 February 1999", "29.02.1999 Ann\n", invalid_date(1), {}},
        {"31 April", "31.04.1980 Ann\n", invalid_date(1), {}},
        {"day 0", "00.05.1980 Ann\n", invalid_date(1), {}},
        {"month 0", "09.00.1980 Ann\n", invalid_date(1), {}},
        {"month 13", "09.13.1980 Ann\n", invalid_date(1), {}},
    });
}

TEST(is_valid_birth_date, knows_the_length_of_every_month)
{
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Two ordinary years and two century years, so that each branch of the leap year rule meets
    // each month.
    for (int year : {1999, 2000, 1900, 1996}) {
        const bool leap = year == 2000 || year == 1996;
        for (int month = 1; month <= 12; ++month) {
            const int length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
            EXPECT_TRUE(is_valid_birth_date(length, month, year)) << length << '.' << month << '.' << year;
            // The day after the last must fail: in February that is 29 in 1999 and 1900, but 30 in
            // 2000 and 1996.
            EXPECT_FALSE(is_valid_birth_date(length + 1, month, year))
                << length + 1 << '.' << month << '.' << year;
            EXPECT_TRUE(is_valid_birth_date(1, month, year)) << "1." << month << '.' << year;
            EXPECT_FALSE(is_valid_birth_date(0, month, year)) << "0." << month << '.' << year;
        }
    }
}

TEST(is_valid_birth_date, applies_the_leap_year_rule_to_every_year)
{
    // Years of zero and below are accepted and follow the same rule: 0 and -400 are divisible by
    // 400, while -100 is divisible only by 100. In C++ the remainder of a negative number is still
    // zero when the division is exact.
    struct {
        int year;
        bool leap;
    } cases[] = {
        {2000, true},  {1600, true},  {1996, true},   {4, true},       {0, true},    {1900, false},
        {1700, false}, {1999, false}, {1, false},     {-4, true},      {-400, true}, {-2000, true},
        {-100, false}, {-1, false},   {-1900, false}, {INT_MIN, true},  // divisible by 4, not by 100
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_valid_birth_date(29, 2, c.year), c.leap) << "29.2." << c.year;
        // The 28th must pass in each of these years, which shows that a refusal above is due to
        // the day and not to the year.
        EXPECT_TRUE(is_valid_birth_date(28, 2, c.year)) << "28.2." << c.year;
    }
}

TEST(is_valid_birth_date, rejects_out_of_range_numbers)
{
    // The extreme values show that a month is checked before it could pick an entry from a table,
    // and that no step overflows. The last case is a proper calendar date and fails only because
    // it lies in the future.
    const int cases[][3] = {
        {9, 0, 1980},       {9, 13, 1980},      {9, -1, 1980},   {9, INT_MIN, 1980},
        {9, INT_MAX, 1980}, {0, 5, 1980},       {-1, 5, 1980},   {INT_MIN, 5, 1980},
        {32, 1, 1980},      {INT_MAX, 1, 1980}, {1, 1, INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(is_valid_birth_date(c[0], c[1], c[2])) << c[0] << '.' << c[1] << '.' << c[2];
}

// Messages of a run, checked for form and order: one per rejected piece, line
// numbers rising and never past the last piece.
void expect_sane_messages(const plain_run &run, int pieces)
{
    int last_line = 0;
    int messages = 0;
    std::size_t start = 0;
    while (start < run.messages.size()) {
        const std::size_t end = run.messages.find('\n', start);
        // Without this stop, end + 1 would wrap to 0 and the loop would start over for ever. An
        // ASSERT leaves only this function; the calling test goes on.
        ASSERT_NE(end, std::string::npos) << "unterminated message";
        const std::string message = run.messages.substr(start, end + 1 - start);
        const std::size_t digits = message.find_first_of("0123456789");
        // The line number is the first run of digits in the message. If there is none, line
        // becomes 0 and fails the check for rising numbers below.
        const int line = digits == std::string::npos ? 0 : std::atoi(message.c_str() + digits);
        // Builds each of the three messages for that number and compares the whole text, so a
        // garbled message fails even if its number is right.
        EXPECT_TRUE(message == not_a_number(line) || message == invalid_date(line) ||
                    message == no_name(line))
            << message;
        // Strictly greater, so a second message for the same line fails as well.
        EXPECT_GT(line, last_line);
        EXPECT_LE(line, pieces);
        last_line = line;
        ++messages;
        start = end + 1;
    }
    // A piece gives a message, an entry or, for a comment, neither, which is why the sum may be
    // smaller than the number of pieces.
    EXPECT_LE(messages + run.count, pieces);
}

// Number of pieces the reader must see: up to a line feed, at most 100 bytes.
int pieces_of(const std::string &text)
{
    int pieces = 0;
    for (std::size_t at = 0; at < text.size(); ++pieces) {
        // NUL bytes count like others here, as they must in the reader: a NUL does not hide the
        // line feed after it.
        const std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        // 250 bytes without a line feed give steps to 100, 200 and 250, three pieces. 100 bytes
        // and a line feed are 101, so the line feed becomes a second piece. Text that ends in a
        // line feed adds no empty piece.
        at = end - at > 100 ? at + 100 : end;
    }
    return pieces;
}

TEST_F(plain_reader, survives_long_lines)
{
    // The messages are too many to write in the table and are filled in below by index, so the
    // order of the cases matters.
    struct {
        const char *what;
        std::string input;
        std::string messages;
        std::vector<loaded_entry> entries;
    } cases[] = {
        {"10000 letters without a line feed", std::string(10000, 'x'), "", {}},
        {"10000 blanks", std::string(10000, ' ') + "\n", "", {}},
        {"1000 digits", std::string(1000, '1'), "", {}},
        {"an unclosed quote over 300 bytes",
         "01.01.1980 \"" + std::string(300, 'q'),
         "",
         {{std::string(49, 'q'), 1, 1, 1980}}},
    };
    for (int line = 1; line <= 100; ++line)
        cases[0].messages += not_a_number(line);
    for (int line = 1; line <= 101; ++line)  // the line feed after 10000 blanks is a piece of its own
        cases[1].messages += not_a_number(line);
    // Each of the ten pieces begins with a digit and so reaches the date scan, which reads 11 and
    // then finds another digit in place of the dot.
    for (int line = 1; line <= 10; ++line)
        cases[2].messages += invalid_date(line);
    // The text has 312 bytes: the date, blank and quote take 12, the letters 300. That makes
    // pieces of 100, 100, 100 and 12 bytes; the first loads with its name cut, and the other three
    // begin with q.
    cases[3].messages = not_a_number(2) + not_a_number(3) + not_a_number(4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const plain_run run = read_plain_text(c.input);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(run.entries, c.entries);
        EXPECT_EQ(run.count, static_cast<int>(c.entries.size()));
    }
}

TEST_F(plain_reader, survives_binary_input)
{
    // Bytes of every value, with line feeds, NULs and date-like text mixed in,
    // so that some pieces get far into the scan and the name.
    const std::string alphabet = "0123456789..  \t\r\n\n\"\"#+-";
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The standard fixes the numbers this generator gives for a seed, so a failure can be
        // repeated from the seed in the trace.
        std::mt19937 random(seed);
        std::string input;
        while (input.size() < 4096) {
            // Of eight picks, one gives a byte of any value, one a NUL, one a complete date with a
            // blank, and five a character from the alphabet.
            const unsigned pick = random() % 8;
            if (pick == 0)
                input += static_cast<char>(random() % 256);
            else if (pick == 1)
                input += '\0';
            else if (pick == 2)
                input += "09.05.1980 ";
            else
                input += alphabet[random() % alphabet.size()];
        }
        const plain_run run = read_plain_text(input);
        // The result is not known in advance for random input, so only the form, order and number
        // of the messages are checked against the pieces counted independently.
        expect_sane_messages(run, pieces_of(input));
        EXPECT_EQ(run.count, static_cast<int>(run.entries.size()));
        for (const loaded_entry &entry : run.entries) {
            // Whatever the bytes were, a loaded entry must have a name of 1 to 49 bytes and a date
            // that passes the reader's own kind of check.
            EXPECT_FALSE(entry.name.empty()) << entry;
            EXPECT_LE(entry.name.size(), 49u) << entry;
            EXPECT_TRUE(is_valid_birth_date(entry.day, entry.month, entry.year)) << entry;
        }
    }
}

}  // namespace
