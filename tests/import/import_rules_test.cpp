// SPDX-License-Identifier: GPL-2.0-or-later
// The importer's rules, one small card each: how lines are unfolded and values
// decoded, which name and which date a card gives, and how a name is made to fit
// a data file line. Every case's output is read back through tarnel's reader.
#include "import_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace {

std::string card(std::initializer_list<std::string> lines)
{
    std::string text = "BEGIN:VCARD\r\n";
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text + "END:VCARD\r\n";
}

// The expected form of a message about one line of the input. Each ends in a line feed, so the
// notes of a case with several can simply be joined with +. The file name is fixed, so a test that
// calls import_vcard_bytes itself has to pass "t.vcf" to match it.
std::string note(int line, const std::string &text)
{
    return "tarnel-import: t.vcf:" + std::to_string(line) + ": " + text + "\n";
}

std::string utf16(const std::string &ascii, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // The braces matter: they make a string of the two bytes listed. With parentheses the
        // first char would be taken as a repeat count, and '\0' as the count would give an empty
        // string.
        bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// Takes code units, not characters, and writes them as they are. That lets a case hold a surrogate
// pair as two units, and also a lone surrogate, which no well-formed text could give.
std::string utf16(const std::u16string &text, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        // U+1F600, for example, is the units D83D DE00; the first splits into high D8 and low 3D,
        // so little-endian order writes 3D D8 00 DE.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// One row of a table: an input and everything the importer should make of it. The rows are filled
// by position, so a case that sets the encoding has to spell out the messages too, even when they
// are empty.
struct rule_case {
    // Not owned. A literal in the tables; a caller that builds a case from a std::string has to
    // keep that string alive while check() runs.
    const char *rule;
    // The raw bytes of the input, line ends and byte order mark included.
    std::string input;
    std::string lines;  // written, without the opening comment
    // The whole text of the messages, compared exactly. Left out, it means that the importer has
    // to stay silent, so a row without it also tests that nothing is reported.
    std::string messages = "";
    name_encoding encoding = name_encoding::latin1;
};

// GoogleTest finds this when it prints the parameter of a failed test. Without it the report would
// show the bytes of the struct instead of the rule.
std::ostream &operator<<(std::ostream &out, const rule_case &c)
{
    return out << c.rule;
}

// Runs one case: first the whole input at once, then the same bytes cut into pieces, expecting the
// same lines and messages each time. The checks are EXPECTs, so one wrong result does not hide the
// others.
void check(const rule_case &c)
{
    // Some tests call this several times in a row; the trace tells which of their cases failed.
    SCOPED_TRACE(c.rule);
    const import_run run = import_text(c.input, c.encoding);
    // A skipped card is no failure of the import: cases that expect a "skipped" message pass
    // through here as well.
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(written_lines(run), c.lines);
    EXPECT_EQ(run.messages, c.messages);
    expect_reads_back(run);
    // Read a byte at a time, and in pieces of three, it is the same.
    for (std::size_t piece : {1, 3}) {
        // Pieces of one byte part every CR from its LF and every multi-byte character and byte
        // order mark in the middle. Pieces of three put the cuts elsewhere, so state kept between
        // two reads is tested at more than one offset.
        const import_run pieces = import_in_pieces(c.input, piece, c.encoding);
        EXPECT_EQ(written_lines(pieces), c.lines) << "in pieces of " << piece;
        EXPECT_EQ(pieces.messages, c.messages) << "in pieces of " << piece;
    }
}

// The tables below use these two strings while they are being initialized themselves. Within one
// source file that happens in the order of definition, so both have to stay above the tables.
const std::string born = "BDAY:1970-05-06";
// What is written for born, with the blank that parts date and name, so a case only appends the
// name and a line feed.
const std::string sixth_of_may = "6.5.1970 ";

// ---------------------------------------------------------------------------
// Lines and values.

const rule_case reading_cases[] = {
    {"folding: CRLF and a space, inside a value and inside a property name",
     "BEGIN:VCARD\r\nFN:Ann\r\n  Lee\r\nBD\r\n AY:1970-\r\n 05-06\r\nEND:VCARD\r\n",
     sixth_of_may + "Ann Lee\n"},
    {"folding: LF and a tab", "BEGIN:VCARD\nFN:Ann L\n\tee\nBDAY:19700506\nEND:VCARD\n",
     sixth_of_may + "Ann Lee\n"},
    {"line ends: CR CR LF, as after two conversions, with folding",
     "BEGIN:VCARD\r\r\nFN:Ann\r\r\n  Lee\r\r\nBDAY:1970-05-06\r\r\nEND:VCARD\r\r\n",
     sixth_of_may + "Ann Lee\n"},
    {"line ends: a lone CR, as old Macs write, with folding",
     "BEGIN:VCARD\rFN:Ann\r\tLee\rBDAY:1970-\r 05-06\rEND:VCARD\r", sixth_of_may + "AnnLee\n"},
    {"line ends: all of them mixed in one card, each line counted once",
     "BEGIN:VCARD\nVERSION:3.0\r\nFN:Ann\r\r\n  Lee\rBDAY:1970-05-06\r\r\nEND:VCARD\n" +
         card({"FN:Bob", "BDAY:--0101"}),
     sixth_of_may + "Ann Lee\n", note(9, "skipped \"Bob\": the birthday \"--0101\" has no year")},
    {"line ends: a CR CR LF on one line only leaves no CR in the date", card({"FN:Ann", "BDAY:1980-03-22\r"}),
     "22.3.1980 Ann\n"},
    {"line ends: CR CR without LF is two line ends, and an empty line ends folding",
     "BEGIN:VCARD\r\rFN:Ann\r\r Lee\nBDAY:1970-05-06\nEND:VCARD\n", sixth_of_may + "Ann\n"},
    {"quoted-printable: a soft line break joins the next line as it is",
     card({"VERSION:2.1", "FN;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg=", " M=C3=BCller", born}),
     sixth_of_may + "J\xF6rg M\xFCller\n"},
    {"quoted-printable: a soft line break never swallows END:VCARD",
     "BEGIN:VCARD\r\n" + born + "\r\nFN;QUOTED-PRINTABLE:Ann=\r\nEND:VCARD\r\n", sixth_of_may + "Ann\n"},
    {"base64: vCard 3.0 ENCODING=b, in its CHARSET",
     card({"VERSION:3.0", "FN;ENCODING=b;CHARSET=UTF-8:SsO2cmcgTcO8bGxlcg==", born}),
     sixth_of_may + "J\xF6rg M\xFCller\n"},
    {"base64: vCard 2.1 BASE64, folded, in ISO-8859-1",
     card({"VERSION:2.1", "FN;CHARSET=ISO-8859-1;BASE64:", " SvZyZyBN/Gxs", " ZXI=", born}),
     sixth_of_may + "J\xF6rg M\xFCller\n"},
    {"base64: N without padding; without CHARSET, UTF-8", card({"N;ENCODING=B:RG9lO0pvaG4", born}),
     sixth_of_may + "John Doe\n"},
    {"base64: a value that is not base64 is reported", card({"FN;ENCODING=b:not*base64", born}), "",
     note(3, "skipped a card without a name: its FN is not valid base64")},
    {"base64: a PHOTO stays as it is, and so the card stays UTF-8",
     card({"PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==", "FN:Zo\xC3\xAB", born}),
     sixth_of_may + "Zo\xEB\n"},
    {"CHARSET: ISO-8859-1 under the 2.1 bare QUOTED-PRINTABLE",
     card({"VERSION:2.1", "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=F6rg", born}),
     sixth_of_may + "J\xF6rg\n"},
    {"CHARSET: Windows-1252 in lower case",
     card({"FN;charset=windows-1252:Ren\xE9"
           "e \x80"
           "5",
           born}),
     sixth_of_may + "Ren\xE9"
                    "e EUR5\n"},
    {"CHARSET: Shift_JIS, kept in UTF-8", card({"FN;CHARSET=SHIFT_JIS:\x8E\x52\x93\x63", born}),
     sixth_of_may + "\u5C71\u7530\n", "", name_encoding::utf8},
    {"CHARSET: UTF-8 in any spelling", card({"FN;CHARSET=utf8:Zo\xC3\xAB", born}), sixth_of_may + "Zo\xEB\n"},
    {"CHARSET: UTF-8 that is not UTF-8 is read as Windows-1252", card({"FN;CHARSET=UTF-8:Zo\xEB \x80", born}),
     sixth_of_may + "Zo\xEB EUR\n"},
    {"CHARSET: a set iconv does not know falls back to UTF-8",
     card({"FN;CHARSET=X-UNKNOWN:Zo\xC3\xAB", born}), sixth_of_may + "Zo\xEB\n"},
    {"case: property names, parameters, BEGIN and END in any case",
     "begin:vcard\nfn:Ann\nbday;value=DATE:1970-05-06\nEnd:VCard\n", sixth_of_may + "Ann\n"},
    {"groups", card({"item1.FN:Ann", "ITEM2.BDAY;VALUE=date:19700506"}), sixth_of_may + "Ann\n"},
    {"parameters: a colon inside quotes is no end of them", card({"FN;X-NOTE=\"a:b\";LANGUAGE=en:Ann", born}),
     sixth_of_may + "Ann\n"},
    {"parameters: a quote never closed hides no colon", card({"FN;X-NOTE=\"open:Ann", born}),
     sixth_of_may + "Ann\n"},
    {"escapes: \\, \\; \\\\ and \\n; any other backslash stays",
     card({"FN:Doe\\, John\\; Jr.\\\\x\\nY\\tZ", born}), sixth_of_may + "Doe, John; Jr.\\x Y\\tZ\n"},
    {"byte order mark: UTF-8", "\xEF\xBB\xBF" + card({"FN:Zo\xC3\xAB", born}), sixth_of_may + "Zo\xEB\n"},
    {"byte order mark: UTF-16LE", utf16(card({"FN:Zoe", born}), false), sixth_of_may + "Zoe\n"},
    {"byte order mark: UTF-16BE", utf16(card({"FN:Zoe", born}), true), sixth_of_may + "Zoe\n"},
    {"UTF-16: a character outside the BMP, kept in UTF-8",
     utf16(u"BEGIN:VCARD\r\nFN:Zoe \U0001F600\r\nBDAY:19700506\r\nEND:VCARD\r\n", false),
     sixth_of_may + "Zoe \U0001F600\n", "", name_encoding::utf8},
    {"UTF-16: a lone surrogate becomes U+FFFD",
     utf16(u"BEGIN:VCARD\nFN:Zoe \xD83D!\nBDAY:19700506\nEND:VCARD\n", true), sixth_of_may + "Zoe \uFFFD!\n",
     "", name_encoding::utf8},
    {"UTF-16: CR CR LF line ends", utf16(card({"FN:Zoe\r", born}), false), sixth_of_may + "Zoe\n"},
    {"Windows-1252: bytes that are not UTF-8, without CHARSET", card({"FN:Zo\xEB \x84Q\x93", born}),
     sixth_of_may + "Zo\xEB ,,Q\"\n"},
    {"Windows-1252: kept in UTF-8", card({"FN:Zo\xEB \x84Q\x93", born}),
     sixth_of_may + "Zo\u00EB \u201EQ\u201C\n", "", name_encoding::utf8},
    {"Windows-1252: decided value by value, a stray byte elsewhere leaves a UTF-8 name as it is",
     card({"NOTE:caf\xE9", "FN:Jos\xC3\xA9 \xD0\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0\xB0", born}),
     sixth_of_may + "Jos\u00E9 \u041E\u043B\u044C\u0433\u0430\n", "", name_encoding::utf8},
    {"Windows-1252: decided value by value, a UTF-8 value elsewhere leaves a Windows-1252 name as it is",
     card({"NOTE:Jos\xC3\xA9", "FN:Zo\xEB", born}), sixth_of_may + "Zo\xEB\n"},
    {"cards: text outside them is ignored",
     "6.5.1970 Plain\r\n" + card({"FN:Ann", born}) + "trailing words\r\n", sixth_of_may + "Ann\n"},
    {"cards: one without END:VCARD is reported",
     "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBEGIN:VCARD\nFN:Bob\nBDAY:1971-05-06\nEND:VCARD\n"
     "BEGIN:VCARD\nFN:Cy\nBDAY:1972-05-06\n",
     "6.5.1971 Bob\n",
     note(3, "skipped \"Ann\": the card has no END:VCARD line") +
         note(10, "skipped \"Cy\": the card has no END:VCARD line")},
    {"cards: a vCard 2.1 AGENT's own card is not one of them",
     card({"VERSION:2.1", "FN:Boss", "AGENT:", "BEGIN:VCARD", "FN:Agent", "BDAY:1960-01-01", "END:VCARD",
           born}),
     sixth_of_may + "Boss\n"},
};

class reading_rules : public testing::TestWithParam<rule_case> {};
// The charset rows rest on one rule: the choice between UTF-8 and Windows-1252 is made for each
// value, not for the card or file. A NOTE with a stray \xE9 therefore leaves a UTF-8 FN alone, and
// a UTF-8 NOTE does not keep an FN with the byte \xEB from being read as Windows-1252.
TEST_P(reading_rules, give_the_lines)
{
    check(GetParam());
}
// Makes one test per row, named by the row's position from 0, as in
// import/reading_rules.give_the_lines/0. A row put in the middle of a table shifts the numbers of
// those after it, which matters to anyone who filters by them.
INSTANTIATE_TEST_SUITE_P(import, reading_rules, testing::ValuesIn(reading_cases));

// ---------------------------------------------------------------------------
// The name: FN, or N when FN gives none.

const rule_case name_cases[] = {
    {"FN before N", card({"N:Doe;John", "FN:Johnny D", born}), sixth_of_may + "Johnny D\n"},
    {"empty FN: given names, then family name", card({"FN:", "N:Doe;John,Paul;Richard;Dr.;Jr.", born}),
     sixth_of_may + "John Paul Doe\n"},
    {"no FN: N unescaped", card({"N:Doe\\, Jr.;Mary", born}), sixth_of_may + "Mary Doe, Jr.\n"},
    {"only a family name", card({"N:Doe;;;;", born}), sixth_of_may + "Doe\n"},
    {"line breaks, tabs and other control characters become blanks; outer blanks go",
     card({"FN;QUOTED-PRINTABLE:=20Ann=0D=0ALee=09X=00Y\\nZ=20", born}), sixth_of_may + "Ann Lee X Y Z\n"},
    {"FN and N empty", card({"FN: ", "N:;;;;", born}), "",
     note(4, "skipped a card without a name: its FN and N are empty")},
    {"neither FN nor N", card({born}), "", note(2, "skipped a card without a name: it has neither FN nor N")},
};

// From N, the given names come first and the family name last, and the other parts are dropped:
// Doe;John,Paul;Richard;Dr.;Jr. gives John Paul Doe. A bare comma parts two names and becomes a
// blank, while an escaped one belongs to the name. An FN of blanks counts as empty. A card without
// a name is reported at its BDAY line, not at its FN or N.
class name_rules : public testing::TestWithParam<rule_case> {};
TEST_P(name_rules, give_the_lines)
{
    check(GetParam());
}
INSTANTIATE_TEST_SUITE_P(import, name_rules, testing::ValuesIn(name_cases));

// ---------------------------------------------------------------------------
// BDAY forms, on test_today (4 March 2026).

struct date_case {
    // Stored as a std::string because it also serves as the name of the case, by way of c_str().
    std::string property;  // the whole BDAY line
    std::string written;   // the date token written, or empty
    // Just the end of the message; the test puts the file, the line and the skipped name in front.
    // In each row exactly one of written and reason is filled.
    std::string reason;    // why it is skipped, or empty
};

std::ostream &operator<<(std::ostream &out, const date_case &c)
{
    return out << c.property;
}

// Many rows come in pairs around a limit. 2026-03-04, the day itself, is written and 2026-03-05 is
// in the future; 2000 has a 29 February and 1900 has none; 1604 stands for no year, even without
// the parameter, while 1605 is a year. A time or zone after the date does not move the day:
// 1953-10-15T23:10:00-05:00 stays 15.10.1953. X-APPLE-OMIT-YEAR=1604 changes nothing when the year
// is another one, such as 1970.
const date_case date_cases[] = {
    {"BDAY:1970-05-06", "6.5.1970", ""},
    {"BDAY:19700506", "6.5.1970", ""},
    {"BDAY:19531015T231000Z", "15.10.1953", ""},
    {"BDAY:1953-10-15T23:10:00-05:00", "15.10.1953", ""},
    {"BDAY:20190210T000033", "10.2.2019", ""},
    {"BDAY;VALUE=date: 1970-05-06 ", "6.5.1970", ""},
    {"BDAY:0099-01-01", "1.1.0099", ""},
    {"BDAY:2000-02-29", "29.2.2000", ""},
    {"BDAY:2026-03-04", "4.3.2026", ""},
    {"BDAY;X-APPLE-OMIT-YEAR=1604:1970-05-06", "6.5.1970", ""},
    {"BDAY:--0506", "", "the birthday \"--0506\" has no year"},
    {"BDAY:--05-06", "", "the birthday \"--05-06\" has no year"},
    {"BDAY;X-APPLE-OMIT-YEAR=1604;VALUE=date:1604-05-06", "",
     "the birthday \"1604-05-06\" has no year (X-APPLE-OMIT-YEAR)"},
    {"BDAY:1604-05-06", "", "the birthday \"1604-05-06\" has no year (1604 stands for none)"},
    {"BDAY;VALUE=date:16040229", "", "the birthday \"16040229\" has no year (1604 stands for none)"},
    {"BDAY:1605-05-06", "6.5.1605", ""},
    {"BDAY:0000-05-06", "", "the birthday \"0000-05-06\" has no year (0000 stands for none)"},
    {"BDAY:00000506", "", "the birthday \"00000506\" has no year (0000 stands for none)"},
    {"BDAY:1970-05", "", "the birthday \"1970-05\" has no day"},
    {"BDAY:1970", "", "the birthday \"1970\" has no day"},
    {"BDAY:1995/05/05", "", "the birthday \"1995/05/05\" is not a date"},
    {"BDAY:1970-5-6", "", "the birthday \"1970-5-6\" is not a date"},
    {"BDAY:197005", "", "the birthday \"197005\" is not a date"},
    {"BDAY:1970-05-06Tnoon", "", "the birthday \"1970-05-06Tnoon\" is not a date"},
    {"BDAY:", "", "the birthday \"\" is not a date"},
    {"BDAY;VALUE=text:circa 1800", "", "the birthday \"circa 1800\" is free text"},
    {"BDAY:19723101", "", "the birthday \"19723101\" is an impossible date"},
    {"BDAY:1970-02-29", "", "the birthday \"1970-02-29\" is an impossible date"},
    {"BDAY:1900-02-29", "", "the birthday \"1900-02-29\" is an impossible date"},
    {"BDAY:1970-04-31", "", "the birthday \"1970-04-31\" is an impossible date"},
    {"BDAY:1970-00-10", "", "the birthday \"1970-00-10\" is an impossible date"},
    {"BDAY:2026-03-05", "", "the birthday \"2026-03-05\" is in the future"},
    {"BDAY:2027-01-01", "", "the birthday \"2027-01-01\" is in the future"},
};

class date_rules : public testing::TestWithParam<date_case> {};
TEST_P(date_rules, write_the_date_or_report_it)
{
    // A reference into GoogleTest's stored parameter, not a copy. It outlives the call, so the
    // c_str() handed on as the rule stays valid.
    const date_case &c = GetParam();
    check({c.property.c_str(), card({"FN:Ann", c.property}), c.written.empty() ? "" : c.written + " Ann\n",
           c.reason.empty() ? "" : note(3, "skipped \"Ann\": " + c.reason)});
}
INSTANTIATE_TEST_SUITE_P(import, date_rules, testing::ValuesIn(date_cases));

// ---------------------------------------------------------------------------
// A person who has died: DEATHDATE (vCard 4) or X-DEATHDATE skips the card,
// with the date as the card gives it.

const rule_case death_cases[] = {
    {"DEATHDATE after the birthday", card({"VERSION:4.0", "FN:Ann", born, "DEATHDATE:19991231"}), "",
     note(5, "skipped \"Ann\": died on 19991231")},
    {"X-DEATHDATE before the birthday, in a group and in small letters",
     card({"VERSION:3.0", "N:Lee;Ann;;;", "item1.x-deathdate:1999-12-31", born}), "",
     note(4, "skipped \"Ann Lee\": died on 1999-12-31")},
    {"a text, on one line", card({"FN:Ann", born, "DEATHDATE;VALUE=text:before\\nthe war"}), "",
     note(4, "skipped \"Ann\": died on before the war")},
    {"a long value, cut as a birthday is",
     card({"FN:Ann", born, "DEATHDATE;VALUE=text:" + std::string(50, 'x')}), "",
     note(4, "skipped \"Ann\": died on " + std::string(40, 'x') + "...")},
    {"the first with a value counts", card({"FN:Ann", born, "DEATHDATE:", "X-DEATHDATE: 2001 ", "DEATHDATE:2002"}),
     "", note(5, "skipped \"Ann\": died on 2001")},
    {"a birthday that could not be written is not the reason", card({"FN:Ann", "BDAY:--0506", "DEATHDATE:2001"}),
     "", note(4, "skipped \"Ann\": died on 2001")},
    {"an empty one, and names that only look like it, change nothing",
     card({"FN:Ann", born, "DEATHDATE:", "X-DEATHDATES:2001", "DEATHPLACE:Vienna", "NOTE:DEATHDATE:2001"}),
     sixth_of_may + "Ann\n"},
    {"without a birthday, nothing to say", card({"FN:Ann", "DEATHDATE:2001"}) + card({"FN:Bob", born}),
     sixth_of_may + "Bob\n"},
    {"the next card is read as ever", card({"FN:Ann", born, "DEATHDATE:2001"}) + card({"FN:Bob", born}),
     sixth_of_may + "Bob\n", note(4, "skipped \"Ann\": died on 2001")},
};

// The message points at the line of the death date, wherever it stands, and it takes the place of
// a complaint about the birthday. It needs a BDAY in the card: without one there was nothing to
// write, so nothing is reported. An empty value does not count, and the property name has to match
// in full, though not in case: X-DEATHDATES is another property.
class death_rules : public testing::TestWithParam<rule_case> {};
TEST_P(death_rules, give_the_lines)
{
    check(GetParam());
}
INSTANTIATE_TEST_SUITE_P(import, death_rules, testing::ValuesIn(death_cases));

// A plain TEST may share the name date_rules with the fixture above, because the rows of the table
// run under import/date_rules. These cases need two BDAY lines in one card, which a date_case
// cannot hold.
TEST(date_rules, alternatives_give_one_birthday_the_first_date_among_them)
{
    // The text comes first but gives no date, so the importer has to go on to the next
    // alternative, and must not report the one it passed over.
    check({"the date after a text",
           card({"FN:Ann", "BDAY;ALTID=1;VALUE=text:early May", "BDAY;ALTID=1:1970-05-06"}),
           sixth_of_may + "Ann\n"});
    // Both alternatives carry the same day, yet one line is written and nothing is reported.
    check({"two dates", card({"FN:Ann", "BDAY;ALTID=1:19700506", "BDAY;ALTID=1;VALUE=text:1970-05-06"}),
           sixth_of_may + "Ann\n"});
    check({"none is a date: the first reason",
           card({"FN:Ann", "BDAY;ALTID=1:--0506", "BDAY;ALTID=1;VALUE=text:May 6"}), "",
           note(3, "skipped \"Ann\": the birthday \"--0506\" has no year")});
}

TEST(date_rules, a_long_or_broken_value_is_shown_on_one_short_line)
{
    // 60 characters are cut to 40, and the dots follow them inside the quotes.
    check({"long", card({"FN:Ann", "BDAY;VALUE=text:" + std::string(60, 'x')}), "",
           note(3, "skipped \"Ann\": the birthday \"" + std::string(40, 'x') + "...\" is free text")});
    // =0A decodes to a line feed. Shown as it is, it would break the message in two, so a question
    // mark stands in its place.
    check({"control characters", card({"FN:Ann", "BDAY;QUOTED-PRINTABLE:1970=0A05"}), "",
           note(3, "skipped \"Ann\": the birthday \"1970?05\" is not a date")});
}

// ---------------------------------------------------------------------------
// What a data file line can hold.

const std::string forty_eight(48, 'x');

const rule_case fit_cases[] = {
    {"transliteration into ISO 8859-1", card({"FN:\u0141ukasz Dvo\u0159\u00E1k", born}),
     sixth_of_may + "Lukasz Dvor\xE1k\n"},
    {"a character of another script is romanized", card({"FN:\u5C71\u7530 Taro", born}),
     sixth_of_may + "shan tian Taro\n"},
    {"a character without a likeness is left out and reported", card({"FN:Taro \U0001F382", born}),
     sixth_of_may + "Taro\n",
     note(2, "\"Taro \U0001F382\" written as \"Taro\": ISO 8859-1 has no likeness of some of its characters "
             "(--utf8 keeps them)")},
    {"--utf8 keeps such characters", card({"FN:\u5C71\u7530 Taro", born}),
     sixth_of_may + "\u5C71\u7530 Taro\n", "", name_encoding::utf8},
    {"49 bytes: a longer name is cut",
     card({"FN:Maria Magdalena Theresia Josefa von Hohenberg-Liechtenstein", born}),
     sixth_of_may + "Maria Magdalena Theresia Josefa von Hohenberg-Lie\n",
     note(2, "\"Maria Magdalena Theresia Josefa von Hohenberg-Liechtenstein\" written as "
             "\"Maria Magdalena Theresia Josefa von Hohenberg-Lie\": tarnel keeps 49 bytes of a name")},
    {"49 bytes: \u00E9 is one byte in ISO 8859-1", card({"FN:" + forty_eight + "\u00E9", born}),
     sixth_of_may + forty_eight + "\xE9\n"},
    {"49 bytes: in UTF-8 the cut does not split \u00E9", card({"FN:" + forty_eight + "\u00E9", born}),
     sixth_of_may + forty_eight + "\n",
     note(2, "\"" + forty_eight + "\u00E9\" written as \"" + forty_eight +
                 "\": tarnel keeps 49 bytes of a name"),
     name_encoding::utf8},
    {"49 bytes: a blank left at the end of the cut goes", card({"FN:" + forty_eight + " yz", born}),
     sixth_of_may + forty_eight + "\n",
     note(2,
          "\"" + forty_eight + " yz\" written as \"" + forty_eight + "\": tarnel keeps 49 bytes of a name")},
    {"quote: a leading double quote is dropped", card({"FN:\"Bobby\" Smith", born}),
     sixth_of_may + "Bobby\" Smith\n",
     note(2, "\"\"Bobby\" Smith\" written as \"Bobby\" Smith\": a name cannot begin with a double quote")},
    {"quote: and the blanks after it", card({"FN:\" Bobby\"", born}), sixth_of_may + "Bobby\"\n",
     note(2, "\"\" Bobby\"\" written as \"Bobby\"\": a name cannot begin with a double quote")},
    {"quote: one that transliteration makes", card({"FN:\u201CBobby\u201D Smith", born}),
     sixth_of_may + "Bobby\" Smith\n",
     note(2, "\"\u201CBobby\u201D Smith\" written as \"Bobby\" Smith\": a name cannot begin with a double "
             "quote")},
    {"quote: kept as itself in UTF-8", card({"FN:\u201CBobby\u201D Smith", born}),
     sixth_of_may + "\u201CBobby\u201D Smith\n", "", name_encoding::utf8},
    {"quote: inside a name it stays", card({"FN:Ann \"Nan\" Lee", born}), sixth_of_may + "Ann \"Nan\" Lee\n"},
    {"quote: nothing but quotes", card({"FN:\"\"", born}), "",
     note(2, "skipped \"\"\"\": no character of the name can be written")},
    {"a # in front of the name is part of it", card({"FN:#1 Fan", born}), sixth_of_may + "#1 Fan\n"},
};

class fit_rules : public testing::TestWithParam<rule_case> {};
TEST_P(fit_rules, give_the_lines)
{
    check(GetParam());
}
INSTANTIATE_TEST_SUITE_P(import, fit_rules, testing::ValuesIn(fit_cases));

// ---------------------------------------------------------------------------
// The file as a whole.

TEST(data_file, lines_are_sorted_by_month_day_and_name_and_written_once)
{
    // Six cards, out of order on purpose. One Ann comes twice with the same date and once with
    // another year, so a repeat has to go while a namesake stays.
    const std::string cards = card({"FN:Cy", born}) + card({"FN:Bob", "BDAY:1990-12-01"}) +
                              card({"FN:Ann", born}) + card({"FN:Dan", "BDAY:2001-01-02"}) +
                              card({"FN:Ann", born}) + card({"FN:Ann", "BDAY:1971-05-06"});
    // Not const, because the second input is added to the same run: lines and counts gather there
    // over several files.
    import_run run = import_text(cards);
    // The second input repeats a card of the first.
    import_vcard_bytes(run, "u.vcf", card({"FN:Cy", born}));
    // Repeated cards count as read: six from the first input and one from the second.
    EXPECT_EQ(run.cards, 7);
    // Seven lines shrink to five, as the second Ann of 1970 and the second Cy go. The year does
    // not lead the order: Dan, born in 2001, comes first because of January. It shows only between
    // the two Anns, where 1970 stands before 1971.
    EXPECT_EQ(written_lines(run), "2.1.2001 Dan\n6.5.1970 Ann\n6.5.1971 Ann\n6.5.1970 Cy\n1.12.1990 Bob\n");
    // The opening comment holds the 64-bit FNV-1a of the lines, as any FNV-1a gives it.
    EXPECT_EQ(data_file_text(sorted_unique(run.lines), run.today),
              "# Written by tarnel-import on 2026-03-04 (digest of the lines below: 9d5b1ab0aa239d95)\n"
              "2.1.2001 Dan\n6.5.1970 Ann\n6.5.1971 Ann\n6.5.1970 Cy\n1.12.1990 Bob\n");
    expect_reads_back(run);
}

// The second input has zero bytes between its first letters, as UTF-16 would, but no byte order
// mark. Its string is built with an explicit length of 4; without that it would end at the first
// zero byte and hold a single letter.
TEST(data_file, an_input_without_begin_vcard_is_no_vcard_file)
{
    // An empty file is an empty list, not this (see plain_list_test).
    for (const std::string &text : {std::string("FN:Ann\nBDAY:1970-05-06\n"),
                                    std::string("\x42\x00\x45\x00", 4) + "GIN:VCARD"}) {
        const import_run run = import_text(text);
        // Here the input as a whole is refused, unlike a card that is skipped, which leaves failed
        // unset.
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(run.cards, 0);
        // The message is about the file and has no line number, so note() cannot build it.
        EXPECT_EQ(run.messages, "tarnel-import: t.vcf is not a vCard file (it has no BEGIN:VCARD line)\n");
    }
}

TEST(data_file, summary_counts_cards_birthdays_and_skipped_cards)
{
    // One card of each kind: Ann is written, Bob has no birthday and is neither written nor
    // skipped, and Cy is skipped for want of a year. The last two numbers therefore need not add
    // up to the first.
    import_run run = import_text(card({"FN:Ann", born}) + card({"FN:Bob"}) + card({"FN:Cy", "BDAY:--0101"}));
    // The number of birthdays written is handed in by the caller; the cards read and skipped come
    // from the run. A count of 1 takes the singular.
    EXPECT_EQ(summary_line(run, 1), "tarnel-import: 3 cards read, 1 birthday written, 1 card skipped\n");
    // An empty run also fixes that zero takes the plural.
    EXPECT_EQ(summary_line(import_run{}, 0),
              "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
}

// ---------------------------------------------------------------------------
// Reading card by card: a card larger than the limit is skipped unread, and
// what comes after it is read.

TEST(card_limit, a_card_larger_than_the_limit_is_reported_and_the_next_one_read)
{
    const std::string bob = card({"FN:Bob", "BDAY:1971-05-06"});
    // One property over 101 lines: 100 continuations of 23 bytes each, line end and blank
    // included, make 2300 bytes. Each line is short, so only the unfolded whole is too large.
    std::string folded = "NOTE:";
    for (int i = 0; i < 100; ++i)
        folded += "\r\n " + std::string(20, 'x');
    // No single line or property comes near the limit here: 300 lines of 5 to 7 bytes add up to
    // 1990 bytes, so the size has to be summed over the card.
    std::string short_lines;
    for (int i = 0; i < 300; ++i)
        short_lines += "X:" + std::to_string(i) + "\r\n";
    // Each card passes 1024 bytes in a different way, so that no path through the reader can
    // gather a card without limit. In the quoted-printable one, the two halves stay below the
    // limit and only together exceed it.
    const struct {
        const char *what;
        std::string ann;  // the first card, larger than 1024 bytes
    } cases[] = {
        {"one long line", card({"FN:Ann", born, "NOTE:" + std::string(2000, 'x')})},
        {"a line folded many times", card({"FN:Ann", born, folded})},
        {"many short lines", "BEGIN:VCARD\r\nFN:Ann\r\n" + born + "\r\n" + short_lines + "END:VCARD\r\n"},
        {"a long quoted-printable line",
         card({"FN:Ann", born, "NOTE;QUOTED-PRINTABLE:" + std::string(600, 'x') + "=",
               std::string(600, 'y')})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &input : {c.ann + bob, "junk\r\n" + c.ann + bob}) {
            // The run is set up by hand because the limit has to be in place before the first byte
            // is read. Today's date has to be set as well, as the birthdays are checked against
            // it.
            import_run run;
            run.today = test_today;
            run.card_limit = 1024;
            import_vcard_bytes(run, "t.vcf", input);
            const int begin_line = input.starts_with("junk") ? 2 : 1;
            // One message for the whole card, at its BEGIN:VCARD line. Ann's name and birthday
            // stood before the oversized part, but they are neither written nor named.
            EXPECT_EQ(run.messages, note(begin_line, "skipped a card: it is larger than 1024 bytes"));
            EXPECT_EQ(written_lines(run), "6.5.1971 Bob\n");
            // The oversized card still counts as read, and as skipped.
            EXPECT_EQ(run.cards, 2);
            EXPECT_EQ(run.skipped, 1);
            EXPECT_FALSE(run.failed);
        }
    }
}

TEST(card_limit, a_card_that_never_ends_is_reported_once_it_is_too_large)
{
    std::string endless = card({"FN:Ann", born}) + "BEGIN:VCARD\r\nFN:Bob\r\nBDAY:1971-05-06\r\n";
    // 10000 lines of 11 bytes go far beyond the limit of 4096. The card has to be reported once,
    // for its size, and not again at the end of the input for its missing END:VCARD.
    for (int i = 0; i < 10000; ++i)
        endless += "NOTE:more\r\n";
    import_run run;
    run.today = test_today;
    run.card_limit = 4096;
    import_vcard_bytes(run, "t.vcf", endless);
    EXPECT_EQ(written_lines(run), sixth_of_may + "Ann\n");
    EXPECT_EQ(run.messages, note(5, "skipped a card: it is larger than 4096 bytes"));
    // In MiB when it is a whole number of them.
    run = import_run{};
    run.today = test_today;
    run.card_limit = std::size_t(1) << 20;
    // This card has no END:VCARD either, and its PHOTO is a single line of 3 MiB, three times the
    // limit.
    std::string huge =
        "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nPHOTO:" + std::string(std::size_t(3) << 20, 'A');
    import_vcard_bytes(run, "t.vcf", huge + "\n" + card({"FN:Bob", "BDAY:1971-05-06"}));
    EXPECT_EQ(run.messages, note(1, "skipped a card: it is larger than 1 MiB"));
    // The one line is Bob's: his BEGIN:VCARD starts a new card although the skipped one was never
    // closed.
    EXPECT_EQ(run.lines.size(), 1u);
}

// The limit is for cards. A line of 5000 bytes before the first one is neither reported nor
// counted as skipped, and the card after it is read as usual.
TEST(card_limit, a_long_line_outside_the_cards_is_passed_over)
{
    import_run run;
    run.today = test_today;
    run.card_limit = 1024;
    import_vcard_bytes(run, "t.vcf", std::string(5000, 'x') + "\r\n" + card({"FN:Ann", born}));
    EXPECT_EQ(run.messages, "");
    EXPECT_EQ(written_lines(run), sixth_of_may + "Ann\n");
    EXPECT_EQ(run.skipped, 0);
}

}  // namespace
