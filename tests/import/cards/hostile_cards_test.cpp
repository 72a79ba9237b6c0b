// SPDX-License-Identifier: GPL-2.0-or-later
// Cards as a careless exporter or an attacker may write them: joined files with
// a byte order mark before each, a stray byte beside a UTF-8 name, control
// characters and line separators in names, a converter that gives bytes no
// UTF-8 allows, and names far longer than a message line.
#include "import_support.h"

#include "import/cards/card_reader.h"
#include "import/cards/charsets.h"
#include "import/cards/content_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace {

using namespace std::string_literals;

std::string card(const std::string &name, const std::string &birthday = "1970-05-06")
{
    return "BEGIN:VCARD\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

std::string utf16(const std::string &ascii, bool big_endian, bool mark = true)
{
    std::string bytes = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii)
        bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return bytes;
}

struct hostile_case {
    const char *what;
    std::string input;
    std::string lines;  // written, without the opening comment
    name_encoding encoding = name_encoding::latin1;
    std::string messages = "";
};

// Whole, a byte at a time and in pieces of three: a mark or a character split
// between reads changes nothing.
void check(const hostile_case &c)
{
    SCOPED_TRACE(c.what);
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
        const import_run run =
            piece == 0 ? import_text(c.input, c.encoding) : import_in_pieces(c.input, piece, c.encoding);
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(written_lines(run), c.lines) << "in pieces of " << piece;
        EXPECT_EQ(run.messages, c.messages) << "in pieces of " << piece;
        if (piece == 0)
            expect_reads_back(run);
    }
}

const std::string two = "6.5.1970 Anna\n6.5.1970 Bert\n";

TEST(joined_files, a_byte_order_mark_at_the_start_of_any_line_is_dropped)
{
    const hostile_case cases[] = {
        {"UTF-8, a mark before each", "\xEF\xBB\xBF" + card("Anna") + "\xEF\xBB\xBF" + card("Bert"), two},
        {"UTF-8, the second alone marked", card("Anna") + "\xEF\xBB\xBF" + card("Bert"), two},
        {"UTF-8, two marks", card("Anna") + "\xEF\xBB\xBF\xEF\xBB\xBF" + card("Bert"), two},
        {"UTF-16LE twice", utf16(card("Anna"), false) + utf16(card("Bert"), false), two},
        {"UTF-16BE twice", utf16(card("Anna"), true) + utf16(card("Bert"), true), two},
        {"UTF-16LE, then BE", utf16(card("Anna"), false) + utf16(card("Bert"), true), two},
        {"UTF-16BE, then LE, then BE",
         utf16(card("Anna"), true) + utf16(card("Bert"), false) + utf16(card("Cy"), true),
         "6.5.1970 Anna\n6.5.1970 Bert\n6.5.1970 Cy\n"},
        // Inside a line it is a character of the name, not a mark.
        {"inside a name it stays", card("Ann\xEF\xBB\xBFLee"), "6.5.1970 Ann\xEF\xBB\xBFLee\n",
         name_encoding::utf8},
    };
    for (const hostile_case &c : cases)
        check(c);
}

TEST(character_sets, each_value_without_charset_is_utf8_when_it_is_well_formed)
{
    const hostile_case cases[] = {
        {"a stray byte in a NOTE before",
         "BEGIN:VCARD\nNOTE:caf\xE9\nFN:Jos\xC3\xA9 "
         "\xD0\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0\xB0\nBDAY:1970-05-06\n"
         "END:VCARD\n",
         "6.5.1970 Jos\u00E9 \u041E\u043B\u044C\u0433\u0430\n", name_encoding::utf8},
        {"a stray byte in a NOTE after, romanized",
         "BEGIN:VCARD\nFN:Jos\xC3\xA9 "
         "\xD0\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0\xB0\nNOTE:caf\xE9\nBDAY:1970-05-06\n"
         "END:VCARD\n",
         "6.5.1970 Jos\xE9 Ol'ga\n"},
        {"a Windows-1252 name beside a UTF-8 note",
         "BEGIN:VCARD\nNOTE:\xC3\xA9\nFN:Zo\xEB \x84Q\x93\nBDAY:1970-05-06\n"
         "END:VCARD\n",
         "6.5.1970 Zo\u00EB \u201EQ\u201C\n", name_encoding::utf8},
    };
    for (const hostile_case &c : cases)
        check(c);
    // Not counted as a romanized name when nothing needed romanizing.
    const import_run run = import_text(
        "BEGIN:VCARD\nNOTE:caf\xE9\nFN:Jos\xC3\xA9\nBDAY:1970-05-06\nEND:VCARD\n", name_encoding::latin1);
    EXPECT_EQ(written_lines(run), "6.5.1970 Jos\xE9\n");
    EXPECT_EQ(run.romanized, 0);
}

TEST(controls, every_control_character_and_line_separator_becomes_a_blank)
{
    for (name_encoding encoding : {name_encoding::latin1, name_encoding::utf8}) {
        const hostile_case cases[] = {
            {"C1: NEL", card("Ann\xC2\x85Lee"), "6.5.1970 Ann Lee\n", encoding},
            {"C1: the first and the last", card("Ann\xC2\x80Lee\xC2\x9FRoe"), "6.5.1970 Ann Lee Roe\n",
             encoding},
            {"line and paragraph separators", card("Ann\xE2\x80\xA8Lee\xE2\x80\xA9Roe"),
             "6.5.1970 Ann Lee Roe\n", encoding},
            {"C0 and DEL", card("Ann\x01Lee\x7FRoe\x1B"), "6.5.1970 Ann Lee Roe\n", encoding},
            {"escaped line breaks", card("Ann\\nLee"), "6.5.1970 Ann Lee\n", encoding},
            // 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their C1 code points in Windows-1252.
            {"Windows-1252 bytes that stand for C1 controls",
             card("Zo\xEB\x81Lee\x8D"
                  "A\x8F"
                  "B\x90"
                  "C\x9D"
                  "D"),
             encoding == name_encoding::utf8 ? "6.5.1970 Zo\u00EB Lee A B C D\n"
                                             : "6.5.1970 Zo\xEB Lee A B C D\n",
             encoding},
            {"N fields too",
             "BEGIN:VCARD\r\nN:Lee\xC2\x85Roe;Ann\xE2\x80\xA8Mary\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n",
             "6.5.1970 Ann Mary Lee Roe\n", encoding},
        };
        for (const hostile_case &c : cases)
            check(c);
    }
}

// glibc's UCS-4 decoder passes values above U+10FFFF, which no UTF-8 holds.
TEST(character_sets, what_a_converter_gives_is_checked_to_be_utf8)
{
    EXPECT_EQ(charset_to_utf8("\0\0\0A\0\0\0B"s, "UCS-4BE"), "AB");
    EXPECT_EQ(charset_to_utf8("\0\0\0A\0\x11\0\0"s, "UCS-4BE"), std::nullopt);
    EXPECT_EQ(charset_to_utf8("\0\x11\0\0"s, "UCS-4BE"), std::nullopt);
    EXPECT_EQ(charset_to_utf8("\x7F\xFF\xFF\xFF"s, "UCS-4BE"), std::nullopt);
    // Reported, and handled as a value that cannot be converted: its bytes read as the rest are.
    for (name_encoding encoding : {name_encoding::latin1, name_encoding::utf8}) {
        const import_run run = import_text(
            "BEGIN:VCARD\nFN;CHARSET=UCS-4BE:\0\0\0A\0\x11\0\0\0\0\0B\nBDAY:1980-02-01\nEND:VCARD\n"s,
            encoding);
        EXPECT_EQ(written_lines(run), "1.2.1980 A       B\n");
        EXPECT_EQ(run.messages,
                  "tarnel-import: t.vcf:2: the FN value in UCS-4BE does not convert to UTF-8, so it "
                  "is read without its CHARSET\n");
        EXPECT_TRUE(is_utf8(run.lines.at(0).name));
        expect_reads_back(run);
    }
}

TEST(messages, a_quoted_name_is_shown_in_60_characters_and_an_ellipsis)
{
    const std::string long_name = std::string(59, 'x') + "\u00E9\u00E9" + std::string(1 << 20, 'y');
    const import_run run = import_text(card(long_name, "--0506"), name_encoding::utf8);
    EXPECT_EQ(run.messages, "tarnel-import: t.vcf:3: skipped \"" + std::string(59, 'x') +
                                "\u00E9\u2026\": the birthday \"--0506\" has no year\n");
    // Exactly 60 characters are shown whole.
    const std::string sixty = std::string(58, 'x') + "\u00E9\u00E9";
    EXPECT_EQ(import_text(card(sixty, "--0506"), name_encoding::utf8).messages,
              "tarnel-import: t.vcf:3: skipped \"" + sixty + "\": the birthday \"--0506\" has no year\n");
}

// Only what the choice of name and date needs is kept: the first FN that gives
// a name, the first N, the first BDAY that gives a date, or the first reason.
TEST(card_storage, many_fn_n_and_bday_lines_give_the_first_usable_of_each)
{
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "FN:\r\nN:;;;;\r\nBDAY:--0506\r\n";
    check({"empty ones first",
           "BEGIN:VCARD\r\n" + lines + "FN:Ann\r\nN:Lee;Bo\r\nBDAY:1970-05-06\r\n" + lines +
               "FN:Cy\r\nBDAY:1971-05-06\r\nEND:VCARD\r\n",
           "6.5.1970 Ann\n"});
    check({"only N gives a name, the first",
           "BEGIN:VCARD\r\nFN:\r\nN:Lee;Bo\r\nN:Roe;Cy\r\nFN: \r\n"
           "BDAY:1970-05-06\r\nEND:VCARD\r\n",
           "6.5.1970 Bo Lee\n"});
    check(
        {"no date: the first reason, on the line of the first BDAY",
         "BEGIN:VCARD\r\nFN:Ann\r\nBDAY:1604-05-06\r\n" + lines + "END:VCARD\r\n", "", name_encoding::latin1,
         "tarnel-import: t.vcf:3: skipped \"Ann\": the birthday \"1604-05-06\" has no year (1604 stands for "
         "none)\n"});
    check({"a broken base64 FN before a good one settles it",
           "BEGIN:VCARD\r\nFN;ENCODING=b:!!\r\nFN:Ann\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n", "",
           name_encoding::latin1,
           "tarnel-import: t.vcf:4: skipped a card without a name: its FN is not valid base64\n"});
}

// A line with many parameters, quotes or colons is read as written.
TEST(content_lines, many_parameters_quotes_colons_and_folds_are_read_as_written)
{
    std::string semicolons, quotes, folds;
    for (int i = 0; i < 20000; ++i) {
        semicolons += ";a";
        quotes += ";X=\"a;b:c\"";
        folds += "\r\n x";
    }
    check({"semicolons",
           card("Ann") + "BEGIN:VCARD\r\nFN" + semicolons + ":Bo\r\nX-FOO" + semicolons + ":x\r\nBDAY" +
               semicolons + ":1971-05-06\r\nEND:VCARD\r\n",
           "6.5.1970 Ann\n6.5.1971 Bo\n"});
    check({"quotes",
           "BEGIN:VCARD\r\nFN" + quotes + ":Bo\r\nBDAY" + quotes +
               ";CHARSET=UTF-8:1971-05-06\r\n"
               "END:VCARD\r\n",
           "6.5.1971 Bo\n"});
    check({"colons",
           "BEGIN:VCARD\r\nNOTE" + std::string(20000, ':') +
               "\r\nFN:Bo\r\nBDAY:1971-05-06::" + std::string(20000, ':') + "\r\nEND:VCARD\r\n",
           "", name_encoding::latin1,
           "tarnel-import: t.vcf:4: skipped \"Bo\": the birthday "
           "\"1971-05-06::::::::::::::::::::::::::::::...\" "
           "is not a date\n"});
    check({"folds, quoted-printable",
           "BEGIN:VCARD\r\nFN" + semicolons + ";ENCODING=QUOTED-PRINTABLE:B=\r\no=\r\n" +
               "\r\nBDAY:1971-05-06\r\nNOTE:" + folds + "\r\nEND:VCARD\r\n",
           "6.5.1971 Bo\n"});
}

// Streams of over 2^31 lines are counted without overflow.
TEST(counters, lines_and_cards_are_counted_in_64_bits)
{
    static_assert(std::is_same_v<decltype(logical_line::line_number), std::int64_t>);
    static_assert(std::is_same_v<decltype(skipped_card::line), std::int64_t>);
    static_assert(std::is_same_v<decltype(found_birthday::name_line), std::int64_t>);
    static_assert(std::is_same_v<decltype(import_run::cards), std::int64_t>);
    static_assert(std::is_same_v<decltype(import_run::skipped), std::int64_t>);
    import_run run;
    run.cards = std::int64_t(1) << 32;
    run.skipped = (std::int64_t(1) << 31) + 1;
    EXPECT_EQ(summary_line(run, 0),
              "tarnel-import: 4294967296 cards read, 0 birthdays written, 2147483649 cards skipped\n");
}

}  // namespace
