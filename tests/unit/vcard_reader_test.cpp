// SPDX-License-Identifier: GPL-2.0-or-later
// The vCard reader: which lines count, how cards end, and what real address
// books' exports load.
#include "data/birthday_list.h"
#include "data/vcard_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One birthday as the tests compare it. The name is an owned string and the numbers are copies, so
// a value stays usable after the list it came from has been cleared.
struct loaded {
    std::string name;
    int day;
    int month;
    int year;

    // Compares all four members, which is what lets whole vectors of entries be compared with one
    // EXPECT_EQ.
    bool operator==(const loaded &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as the struct. An entry prints as "Ann" 6.5.1970 instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const loaded &entry)
{
    return out << '"' << entry.name << "\" " << entry.day << '.' << entry.month << '.' << entry.year;
}

// Lets unique_ptr own a C stream. unique_ptr calls its deleter only for a non-null pointer, so a
// failed open never reaches fclose.
struct file_closer {
    void operator()(std::FILE *file) const
    {
        std::fclose(file);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Keeps the number the reader returned apart from the entries found in the list, so that a
// disagreement between the two can be seen.
struct read_result {
    int count;
    std::vector<loaded> entries;  // ring order, from head
};

// Reads the stream into a fresh list and takes the list apart again.
read_result read_stream(std::FILE *stream)
{
    // The list is shared by the whole program. Entries left by an earlier read would otherwise
    // turn up in this result.
    clear_birthdays();
    // The read happens while the result is being built: its return value becomes the count, and
    // the entries start out empty.
    read_result result{read_vcard_file(stream), {}};
    const birthday_entry *entry = birthday_list.head;
    // In a ring the last entry leads back to the head, so the count has to end the walk; a null
    // test alone would not. The null test covers an empty list and a chain that is shorter than
    // its count.
    for (int i = 0; i < birthday_list.count && entry; ++i, entry = entry->next)
        result.entries.push_back({entry->name, entry->day, entry->month, entry->year});
    // This has to be an EXPECT: a fatal ASSERT returns without a value and cannot be used in a
    // function that returns one. It also lets the clean-up below still run.
    EXPECT_EQ(result.count, birthday_list.count) << "the count returned is the number inserted";
    // Comes after the walk, because clearing first would leave no entries to copy. It also hands
    // an empty list to whatever runs next.
    clear_birthdays();
    return result;
}

// Runs the reader on bytes held in memory, so that a case can be written as a string. It ends in
// the same read_stream that the real files use.
read_result read_text(const std::string &text)
{
    // fmemopen reads NUL bytes as data in "r" mode, so any bytes can go in.
    std::string bytes = text;
    // fmemopen wants a writable buffer, hence the copy, and the stream uses that buffer without
    // owning it. The copy is declared before the stream and so is destroyed after it. The size
    // leaves out the string's terminator. For an empty text the size is 0, which the C library
    // must accept for the empty stream case to pass.
    file_ptr stream(fmemopen(bytes.data(), bytes.size(), "r"));
    if (!stream) {
        // Without this the empty result would satisfy any case that expects nothing to load, and
        // the failed open would go unnoticed.
        ADD_FAILURE() << "fmemopen failed";
        return {};
    }
    return read_stream(stream.get());
}

// ---------------------------------------------------------------------------
// The card state table: every state meets every kind of piece.

enum class card_state { empty, named, dated, complete };

// Gives the trace message a readable state, since a scoped enum does not print by itself.
const char *state_name(card_state state)
{
    // There is no default label, so a compiler with switch warnings turned on can point out a
    // state that was added without a name. The return after the switch serves values outside the
    // enum.
    switch (state) {
    case card_state::empty:
        return "empty";
    case card_state::named:
        return "named";
    case card_state::dated:
        return "dated";
    case card_state::complete:
        return "complete";
    }
    return "?";
}

// Each state as the lines that reach it.
std::string reach(card_state state)
{
    // None of these texts holds a card end, so the card is still open when the tested piece
    // follows. They use Ann and 6.5.1970, while the pieces use Bob and 8.7.1980, which shows
    // whether a value was kept or replaced.
    switch (state) {
    case card_state::empty:
        return "BEGIN:VCARD\n";
    case card_state::named:
        return "BEGIN:VCARD\nFN:Ann\n";
    case card_state::dated:
        return "BEGIN:VCARD\nBDAY:1970-05-06\n";
    case card_state::complete:
        return "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\n";
    }
    return "";
}

// The order is day, month, year, as in the list entries, while a BDAY line is written year first:
// 1970-05-06 becomes {6, 5, 1970}.
struct date {
    int day, month, year;
};

// One row of the table: the state before, the line read, and what must hold afterwards. The name
// is a null pointer in rows that end without a name, so it may be read only after checking the
// target state.
struct transition {
    card_state from;
    const char *piece;
    card_state to;
    const char *name;  // name the open card holds afterwards, if named
    date when;         // date it holds afterwards, if dated
    bool loads;        // the piece itself loads Ann, 6.5.1970
};

// Fills the date column of rows that end without a date. The test does not look at it there.
const date none{0, 0, 0};
const date may_1970{6, 5, 1970};
const date july_1980{8, 7, 1980};

// Each piece is one whole line with its line feed, so a probe added behind it starts at the first
// byte of a new line.
const char *const name_piece = "FN:Bob\n";
const char *const birthday_piece = "BDAY:1980-07-08\n";
const char *const end_piece = "END:VCARD\n";
// Stands for a line with none of the prefixes that matter; it must leave the state and both values
// as they were.
const char *const other_piece = "TEL;TYPE=CELL:555-1234\n";

// Four states times four pieces give sixteen rows. A piece changes only what it carries: dated
// plus FN:Bob becomes complete with Bob and the old 6.5.1970. A card end leads back to empty from
// each state and loads only from complete.
const transition transitions[] = {
    {card_state::empty, name_piece, card_state::named, "Bob", none, false},
    {card_state::empty, birthday_piece, card_state::dated, nullptr, july_1980, false},
    {card_state::empty, end_piece, card_state::empty, nullptr, none, false},
    {card_state::empty, other_piece, card_state::empty, nullptr, none, false},

    {card_state::named, name_piece, card_state::named, "Bob", none, false},
    {card_state::named, birthday_piece, card_state::complete, "Ann", july_1980, false},
    {card_state::named, end_piece, card_state::empty, nullptr, none, false},
    {card_state::named, other_piece, card_state::named, "Ann", none, false},

    {card_state::dated, name_piece, card_state::complete, "Bob", may_1970, false},
    {card_state::dated, birthday_piece, card_state::dated, nullptr, july_1980, false},
    {card_state::dated, end_piece, card_state::empty, nullptr, none, false},
    {card_state::dated, other_piece, card_state::dated, nullptr, may_1970, false},

    {card_state::complete, name_piece, card_state::complete, "Bob", may_1970, false},
    {card_state::complete, birthday_piece, card_state::complete, "Ann", july_1980, false},
    {card_state::complete, end_piece, card_state::empty, nullptr, none, true},
    {card_state::complete, other_piece, card_state::complete, "Ann", may_1970, false},
};

TEST(vcard_reader, every_state_meets_every_kind_of_piece)
{
    // Three probes tell the state that follows the piece: a card end loads only
    // a complete card, a name completes only a dated one, a date only a named one.
    const loaded ann_may{"Ann", 6, 5, 1970};
    // The state inside the reader cannot be looked at, so each row is read four times: once as it
    // stands and once with each probe behind it. Each read starts from the beginning with an empty
    // list, so one probe cannot disturb another.
    for (const transition &t : transitions) {
        SCOPED_TRACE(std::string(state_name(t.from)) + " + " + t.piece);
        const std::string before = reach(t.from) + t.piece;
        // Holds what the piece itself has already loaded. It is the base of all four expectations,
        // because nothing read later takes a loaded entry away.
        std::vector<loaded> own;
        if (t.loads)
            own.push_back(ann_may);
        // Complete counts as both named and dated. These two flags also guard the use of the row's
        // name and date below.
        const bool named = t.to == card_state::named || t.to == card_state::complete;
        const bool dated = t.to == card_state::dated || t.to == card_state::complete;

        // End of the file: an open card is lost.
        EXPECT_EQ(read_text(before).entries, own);

        std::vector<loaded> expected = own;
        // The one row that loads by itself ends in the empty state, so its entry is never joined
        // by one from an open card and the ring order does not matter here.
        if (named && dated)
            expected.push_back({t.name, t.when.day, t.when.month, t.when.year});
        EXPECT_EQ(read_text(before + "END:VCARD\n").entries, expected) << "then a card end";

        expected = own;
        // The probe replaces any name already held, so only the date decides. For named plus the
        // birthday piece this expects Probe, 8.7.1980; a card without a date still loads nothing.
        if (dated)
            expected.push_back({"Probe", t.when.day, t.when.month, t.when.year});
        EXPECT_EQ(read_text(before + "FN:Probe\nEND:VCARD\n").entries, expected) << "then a name";

        expected = own;
        // The probe replaces the whole date, so only the name decides. For named plus FN:Bob this
        // expects Bob, 3.2.2001.
        if (named)
            expected.push_back({t.name, 3, 2, 2001});
        EXPECT_EQ(read_text(before + "BDAY:2001-02-03\nEND:VCARD\n").entries, expected) << "then a date";
    }
}

// ---------------------------------------------------------------------------
// Streams built for one rule each.

struct stream_case {
    // Names the case in the trace when a check fails, as the line number is the same for each case
    // in the table.
    const char *label;
    std::string text;
    std::vector<loaded> expected;  // ring order
};

// Shared loop of the table tests. Its checks do not stop the test, so one failing case does not
// hide the results of those after it.
void check_cases(const std::vector<stream_case> &cases)
{
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.label);
        const read_result result = read_text(c.text);
        EXPECT_EQ(result.count, static_cast<int>(c.expected.size()));
        EXPECT_EQ(result.entries, c.expected);
    }
}

TEST(vcard_reader, cards_load_from_their_name_and_birthday_lines)
{
    // An entry needs a name, a date and a card end, in which the first two may come in either
    // order. The ring is sorted by month and day, not by year or reading order: Cy, born in 1960,
    // is the oldest and still comes last with 31.12.
    check_cases({
        {"name first", "BEGIN:VCARD\nFN:Ann Lee\nBDAY:1970-05-06\nEND:VCARD\n", {{"Ann Lee", 6, 5, 1970}}},
        {"birthday first",
         "BEGIN:VCARD\nBDAY:1970-05-06\nFN:Ann Lee\nEND:VCARD\n",
         {{"Ann Lee", 6, 5, 1970}}},
        {"other lines around them",
         "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nFN:Ann Lee\nTEL:1\nBDAY:1970-05-06\nNOTE:x\nEND:VCARD\n",
         {{"Ann Lee", 6, 5, 1970}}},
        {"several cards, ring ordered by month and day",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:Bob\nBDAY:1980-01-02\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:Cy\nBDAY:1960-12-31\nEND:VCARD\n",
         {{"Bob", 2, 1, 1980}, {"Ann", 6, 5, 1970}, {"Cy", 31, 12, 1960}}},
        {"no BEGIN:VCARD needed",
         "FN:Ann\nBDAY:1970-05-06\nEND:VCARD\nFN:Bob\nBDAY:1980-01-02\nEND:VCARD\n",
         {{"Bob", 2, 1, 1980}, {"Ann", 6, 5, 1970}}},
        {"card without a birthday", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n", {}},
        {"card without a name", "BEGIN:VCARD\nBDAY:1970-05-06\nEND:VCARD\n", {}},
        {"empty stream", "", {}},
        {"no card end at all", "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\n", {}},
        {"card end without a line feed",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nEND:VCARD",
         {{"Ann", 6, 5, 1970}}},
        {"anything may follow END:VCARD",
         "FN:Ann\nBDAY:1970-05-06\nEND:VCARDS and more\n",
         {{"Ann", 6, 5, 1970}}},
    });
}

TEST(vcard_reader, later_lines_of_a_card_count)
{
    check_cases({
        {"missing END:VCARD merges with the next card",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBEGIN:VCARD\nFN:Bob\nEND:VCARD\n",
         {{"Bob", 6, 5, 1970}}},
        {"merged card keeps what was read last",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBEGIN:VCARD\nFN:Bob\nBDAY:1980-07-08\nEND:VCARD\n",
         {{"Bob", 8, 7, 1980}}},
        {"two FN lines: the later counts",
         "BEGIN:VCARD\nFN:Ann\nFN:Bob\nBDAY:1970-05-06\nEND:VCARD\n",
         {{"Bob", 6, 5, 1970}}},
        {"two full BDAY lines: the later counts",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBDAY:1980-07-08\nEND:VCARD\n",
         {{"Ann", 8, 7, 1980}}},
        {"a later BDAY that fills only the year keeps this card's month and day",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBDAY:19850101\nEND:VCARD\n",
         {{"Ann", 6, 5, 1985}}},
        {"a later BDAY that fills year and month keeps this card's day",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBDAY:1985-09\nEND:VCARD\n",
         {{"Ann", 6, 9, 1985}}},
        {"a later BDAY that fills nothing keeps this card's date",
         "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nBDAY:--0203\nEND:VCARD\n",
         {{"Ann", 6, 5, 1970}}},
        {"a partial BDAY completed by a later one in the same card",
         "BEGIN:VCARD\nFN:Ann\nBDAY:19700506\nBDAY:1971-05-06\nEND:VCARD\n",
         {{"Ann", 6, 5, 1971}}},
    });
}

TEST(vcard_reader, dates_scan_as_year_month_day)
{
    // The year takes at most four characters, month and day at most two, with a hyphen right after
    // year and month. So +1980-03-22 gives +198 and then meets 0 instead of a hyphen, and
    // 19800-03-22 fails the same way. Blanks before a number are skipped and do not use up its
    // width. With only a year scanned in a fresh card, nothing loads.
    check_cases({
        {"time after the date", "FN:Ann\nBDAY:1980-03-22T10:20:30Z\nEND:VCARD\n", {{"Ann", 22, 3, 1980}}},
        {"blanks before each number", "FN:Ann\nBDAY: 1980- 3- 2\nEND:VCARD\n", {{"Ann", 2, 3, 1980}}},
        {"single digits", "FN:Ann\nBDAY:1980-3-2\nEND:VCARD\n", {{"Ann", 2, 3, 1980}}},
        {"two-digit year is taken as it stands", "FN:Ann\nBDAY:80-03-22\nEND:VCARD\n", {{"Ann", 22, 3, 80}}},
        {"a future date loads", "FN:Ann\nBDAY:2999-01-01\nEND:VCARD\n", {{"Ann", 1, 1, 2999}}},
        {"extra digits after the day are ignored",
         "FN:Ann\nBDAY:1980-03-221\nEND:VCARD\n",
         {{"Ann", 22, 3, 1980}}},
        {"five-digit year stops the scan after four", "FN:Ann\nBDAY:19800-03-22\nEND:VCARD\n", {}},
        {"a sign counts as one of the year's four characters", "FN:Ann\nBDAY:+1980-03-22\nEND:VCARD\n", {}},
        {"signed month", "FN:Ann\nBDAY:1980-+3-22\nEND:VCARD\n", {{"Ann", 22, 3, 1980}}},
        {"blank before a hyphen stops the scan", "FN:Ann\nBDAY:1980 -03-22\nEND:VCARD\n", {}},
        {"slashes stop the scan after the year", "FN:Ann\nBDAY:1995/05/05\nEND:VCARD\n", {}},
        {"nothing after the colon", "FN:Ann\nBDAY:\nEND:VCARD\n", {}},
    });
}

TEST(vcard_reader, only_exact_prefixes_at_the_first_byte_count)
{
    // Supplies a good date and a card end, so the name line is the only thing in doubt: if the odd
    // spelling were accepted, an entry would appear.
    const std::string card_end = "BDAY:1970-05-06\nEND:VCARD\n";
    // Where a card end is misspelt, the card stays open and the next FN replaces its name. The
    // result is then Bob with Ann's date, where an accepted card end would have loaded Ann.
    check_cases({
        {"FN with parameters", "FN;CHARSET=UTF-8:Ann\n" + card_end, {}},
        {"BDAY with parameters", "FN:Ann\nBDAY;VALUE=date:1970-05-06\nEND:VCARD\n", {}},
        {"FN behind a group", "item1.FN:Ann\n" + card_end, {}},
        {"BDAY behind a group", "FN:Ann\nitem1.BDAY:1970-05-06\nEND:VCARD\n", {}},
        {"lower-case fn", "fn:Ann\n" + card_end, {}},
        {"lower-case bday", "FN:Ann\nbday:1970-05-06\nEND:VCARD\n", {}},
        {"lower-case end:vcard does not end the card",
         "FN:Ann\nBDAY:1970-05-06\nend:vcard\nFN:Bob\nEND:VCARD\n",
         {{"Bob", 6, 5, 1970}}},
        {"END:VCAR is no card end",
         "FN:Ann\nBDAY:1970-05-06\nEND:VCAR\nFN:Bob\nEND:VCARD\n",
         {{"Bob", 6, 5, 1970}}},
        {"blank before FN", " FN:Ann\n" + card_end, {}},
        {"blank before END:VCARD", "FN:Ann\nBDAY:1970-05-06\n END:VCARD\n", {}},
        {"folded continuation of a name is another line",
         "FN:Ann\n  Lee\n" + card_end,
         {{"Ann", 6, 5, 1970}}},
        {"escapes stay as written", "FN:Doe\\, John\n" + card_end, {{"Doe\\, John", 6, 5, 1970}}},
    });
}

TEST(vcard_reader, names_are_the_rest_of_the_line)
{
    // Completes a card after a name line, so that the name alone differs between these cases.
    const std::string date_end = "BDAY:1970-05-06\nEND:VCARD\n";
    // 120 bytes, which is 24 more than one piece can hold. The rest has no known prefix and must
    // be ignored.
    const std::string long_value(120, 'x');
    // 90 plus 6 bytes fill a piece exactly: with the prefix FN: it is 99 bytes long. The next byte
    // therefore begins a new piece, and whatever a case puts there is tested as if it began a
    // line.
    const std::string value_96 = std::string(90, 'a') + "bcdefg";
    // Two limits meet here: a piece holds 96 bytes of value, and the list keeps 49 of them. When
    // the rest begins with END:VCARD, it closes a card that has a name but no date, so the long
    // name is dropped and only Bob loads.
    check_cases({
        {"empty FN value loads with an empty name", "FN:\n" + date_end, {{"", 6, 5, 1970}}},
        {"inner and trailing blanks stay", "FN: Ann  Lee \t\n" + date_end, {{" Ann  Lee \t", 6, 5, 1970}}},
        {"UTF-8 bytes stay", "FN:G\xC3\xB6tz\n" + date_end, {{"G\xC3\xB6tz", 6, 5, 1970}}},
        {"list keeps 49 bytes of a long name",
         "FN:" + std::string(60, 'n') + "\n" + date_end,
         {{std::string(49, 'n'), 6, 5, 1970}}},
        // The piece ends after 96 bytes of value; the other 24 'x' are a line of their own.
        {"FN longer than 96 bytes",
         "FN:" + long_value + "\n" + date_end,
         {{std::string(49, 'x'), 6, 5, 1970}}},
        {"the rest of a long FN line is a birthday line when it begins with BDAY:",
         "FN:" + value_96 + "BDAY:1970-05-06\nEND:VCARD\n",
         {{value_96.substr(0, 49), 6, 5, 1970}}},
        {"the rest of a long FN line is a card end when it begins with END:VCARD",
         "FN:" + value_96 + "END:VCARD\nFN:Bob\n" + date_end,
         {{"Bob", 6, 5, 1970}}},
        {"the rest of a long FN line is a name line when it begins with FN:",
         "FN:" + value_96 + "FN:Bob\n" + date_end,
         {{"Bob", 6, 5, 1970}}},
        {"a value of exactly 96 bytes, then its line feed alone",
         "FN:" + value_96 + "\n" + date_end,
         {{value_96.substr(0, 49), 6, 5, 1970}}},
    });
}

TEST(vcard_reader, last_name_line_without_line_feed)
{
    // Nothing can end the card after it, so nothing loads, and the read stops
    // at the end of the bytes.
    check_cases({
        {"complete card before it",
         "FN:Ann\nBDAY:1970-05-06\nEND:VCARD\nBDAY:1980-07-08\nFN:Bob",
         {{"Ann", 6, 5, 1970}}},
        {"only line", "FN:Bob", {}},
        {"long one", "FN:" + std::string(200, 'z'), {}},
    });
}

// ---------------------------------------------------------------------------
// The three mends to the plain card rules, each with the case that showed the fault.

TEST(vcard_reader, no_date_from_another_card)
{
    // A complete card whose month and day would make up for what the next card's BDAY lacks, if
    // they outlived its card end.
    const std::string earlier = "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nEND:VCARD\n";
    // The only entry allowed in the cases that begin with the earlier card.
    const loaded ann{"Ann", 6, 5, 1970};
    // With Ann's values left over, Bob would load as 6.5.1980 from 19800322, as 6.7.1980 from
    // 1980-07, and as 6.5.1970 from the two lines that scan nothing. The case without an earlier
    // card shows that the outcome does not depend on what came before.
    check_cases({
        // Outlook writes basic dates: only the year scans.
        {"BDAY 19800322 after a complete card",
         earlier + "BEGIN:VCARD\nFN:Bob\nBDAY:19800322\nEND:VCARD\n",
         {ann}},
        {"BDAY 19800322 alone", "BEGIN:VCARD\nFN:Bob\nBDAY:19800322\nEND:VCARD\n", {}},
        {"year-less --0203 after a complete card",
         earlier + "BEGIN:VCARD\nFN:Bob\nBDAY:--0203\nEND:VCARD\n",
         {ann}},
        {"year and month only after a complete card",
         earlier + "BEGIN:VCARD\nFN:Bob\nBDAY:1980-07\nEND:VCARD\n",
         {ann}},
        {"unscannable BDAY after a complete card",
         earlier + "BEGIN:VCARD\nFN:Bob\nBDAY:unknown\nEND:VCARD\n",
         {ann}},
    });
}

TEST(vcard_reader, no_impossible_month_or_day)
{
    // Months must lie in 1 to 12 and days in 1 to 31, whatever the month, which is why 31 April
    // and 30 February load. In 1980--3-01 the first hyphen separates and the second is a sign,
    // giving month -3. The range counts when the card ends, not when the line is read, so
    // 1980-13-32 does no harm if 1980-12-31 follows.
    check_cases({
        {"month 13", "FN:Ann\nBDAY:1980-13-01\nEND:VCARD\n", {}},
        {"month 0", "FN:Ann\nBDAY:1980-00-01\nEND:VCARD\n", {}},
        {"negative month", "FN:Ann\nBDAY:1980--3-01\nEND:VCARD\n", {}},
        {"day 32", "FN:Ann\nBDAY:1980-01-32\nEND:VCARD\n", {}},
        {"day 0", "FN:Ann\nBDAY:1980-01-00\nEND:VCARD\n", {}},
        {"negative day", "FN:Ann\nBDAY:1980-01--1\nEND:VCARD\n", {}},
        {"day 99", "FN:Ann\nBDAY:1980-12-99\nEND:VCARD\n", {}},
        {"31 April loads", "FN:Ann\nBDAY:1980-04-31\nEND:VCARD\n", {{"Ann", 31, 4, 1980}}},
        {"30 February loads", "FN:Ann\nBDAY:1900-02-30\nEND:VCARD\n", {{"Ann", 30, 2, 1900}}},
        {"first and last possible",
         "FN:Ann\nBDAY:1980-01-01\nEND:VCARD\nFN:Bob\nBDAY:1980-12-31\nEND:VCARD\n",
         {{"Ann", 1, 1, 1980}, {"Bob", 31, 12, 1980}}},
        {"a skipped card does not hold back the next one",
         "FN:Ann\nBDAY:1980-13-01\nEND:VCARD\nFN:Bob\nBDAY:1981-02-03\nEND:VCARD\n",
         {{"Bob", 3, 2, 1981}}},
        {"a later good BDAY in the card mends an impossible one",
         "FN:Ann\nBDAY:1980-13-32\nBDAY:1980-12-31\nEND:VCARD\n",
         {{"Ann", 31, 12, 1980}}},
    });
}

TEST(vcard_reader, no_carriage_return_in_names)
{
    // Only the carriage return at the end of the line goes; one inside the name is data. Date and
    // card end lines need no such step, since the scan stops after the day and anything may follow
    // END:VCARD. An empty name must come out with no bytes at all, not as a single carriage
    // return.
    check_cases({
        {"CRLF card",
         "BEGIN:VCARD\r\nFN:Ann Lee\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n",
         {{"Ann Lee", 6, 5, 1970}}},
        {"LF card gives the same",
         "BEGIN:VCARD\nFN:Ann Lee\nBDAY:1970-05-06\nEND:VCARD\n",
         {{"Ann Lee", 6, 5, 1970}}},
        {"CRLF cards in a row",
         "BEGIN:VCARD\r\nFN:Ann\r\nBDAY:1970-05-06\r\nEND:VCARD\r\nBEGIN:VCARD\r\nBDAY:1980-07-08\r\nFN:"
         "Bob\r\n"
         "END:VCARD\r\n",
         {{"Ann", 6, 5, 1970}, {"Bob", 8, 7, 1980}}},
        {"CRLF empty name", "FN:\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n", {{"", 6, 5, 1970}}},
        {"a carriage return inside the name stays",
         "FN:Ann\rLee\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n",
         {{"Ann\rLee", 6, 5, 1970}}},
        {"mixed line ends",
         "FN:Ann\r\nBDAY:1970-05-06\nEND:VCARD\r\nFN:Bob\nBDAY:1980-07-08\r\nEND:VCARD\n",
         {{"Ann", 6, 5, 1970}, {"Bob", 8, 7, 1980}}},
    });
}

// ---------------------------------------------------------------------------
// Files exported by real address books, kept byte for byte.

struct real_file_case {
    // File name without a directory; the test puts the path in front and also uses the name as its
    // trace.
    const char *file;
    std::vector<loaded> expected;  // ring order
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<real_file_case> &real_files()
{
    // Most of these files load nothing, and the note above such a row says which line keeps its
    // cards out. A changed rule for names or dates is likely to show here first, and the notes
    // tell which files it should touch.
    static const std::vector<real_file_case> cases = {
        // Nine cards; the one with FN and BDAY has the basic date 20001001.
        {"audriga__google_takeout_contacts.vcf", {}},
        // Empty FN, but BDAY 1995/05/05 scans only its year.
        {"audriga__test_vcard_2.vcf", {}},
        // BDAY 20190210T000033 scans only its year.
        {"calcard__051.vcf", {}},
        // Everything in lower case.
        {"calcard__058.vcf", {}},
        // FN only with parameters, BDAY 19781229.
        {"eds__12.vcf", {}},
        // CRLF, escaped comma kept, last END:VCARD without a line end.
        {"ezvcard__John_Doe_EVOLUTION.vcf", {{"Mr. John Richter\\, James Doe Sr.", 22, 3, 1980}}},
        // BDAY only as "BDAY;value=date:".
        {"ezvcard__John_Doe_LOTUS_NOTES.vcf", {}},
        // BDAY 19800322, and lines of 737 and 1311 bytes.
        {"ezvcard__John_Doe_MS_OUTLOOK.vcf", {}},
        // BDAY only with ALTID and VALUE parameters.
        {"ezvcard__fullcontact.vcf", {}},
        // Year-less BDAY --0203.
        {"ezvcard__rfc6350-example.vcf", {}},
        // FN only as "FN;CHARSET=UTF-8:".
        {"ezvcard__thunderbird-MoreFunctionsForAddressBook-extension.vcf", {}},
        // UTF-16: every ASCII letter is followed by a NUL byte.
        {"folkerkinzel__v3Utf16Bom.vcf", {}},
        // First card without BDAY, second with BDAY 19723101.
        {"folkerkinzel__v4.vcf", {}},
        {"jeroendesloovere__contacts.vcf",
         {{"Ludwig-G\xC3\xB6tz Gra\xC3\x9Fl", 7, 2, 1943},
          {"Kathi Hoelzl", 11, 7, 2002},
          {"Marita Kreutzer", 26, 7, 1943},
          {"Thies-Tillman Jacobsen", 25, 10, 1908},
          {"Lenn Biernoth", 22, 11, 1951}}},
        // BDAY 19531015T231000Z scans only its year.
        {"kcontacts__testfullvcard.vcf", {}},
    };
    return cases;
}

TEST(vcard_reader, real_world_files)
{
    for (const real_file_case &c : real_files()) {
        SCOPED_TRACE(c.file);
        // TARNEL_SOURCE_DIR has to be defined for the build as a string naming the source tree, so
        // the test finds its data from any working directory.
        const std::string path = std::string(TARNEL_SOURCE_DIR) + "/tests/data/vcard-real/" + c.file;
        file_ptr stream(std::fopen(path.c_str(), "r"));
        // Stops the whole test, so the files after a missing one are not checked. Going on would
        // hand a null stream to the reader.
        ASSERT_TRUE(stream) << path;
        const read_result result = read_stream(stream.get());
        EXPECT_EQ(result.count, static_cast<int>(c.expected.size()));
        // Compares names byte for byte, so UTF-8 letters and the kept backslash before a comma
        // have to match exactly.
        EXPECT_EQ(result.entries, c.expected);
        // Many files expect no entries, and a reader that gave up at the first odd line would pass
        // those checks too. Finding nothing left in the stream shows that it went through the
        // whole file. The stream is still open here, as file_ptr closes it at the end of the loop
        // body.
        EXPECT_EQ(std::fgetc(stream.get()), EOF) << "read to the end";
    }
}

}  // namespace
