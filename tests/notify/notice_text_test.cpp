// SPDX-License-Identifier: GPL-2.0-or-later
// The words of a notice: names as UTF-8 without control characters, the
// line of each birthday, the summary and the body with and without markup.
#include <gtest/gtest.h>
#include <ostream>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "data/birthday_list.h"
#include "notify/notice_text.h"

namespace {

struct name_case {
    std::string title;
    std::string raw;
    std::string shown;
};

// gtest names a case by its title, not its bytes.
void PrintTo(const name_case &c, std::ostream *out)
{
    *out << c.title;
}

class name_table : public testing::TestWithParam<name_case> {};

TEST_P(name_table, is_shown_as_utf_8)
{
    EXPECT_EQ(shown_name(GetParam().raw), GetParam().shown);
}

const std::string ascii_48(48, 'a');

INSTANTIATE_TEST_SUITE_P(
    table, name_table,
    testing::Values(
        name_case{"ascii", "Ada Lovelace", "Ada Lovelace"},
        name_case{"iso_8859_1", "G\xF6tz Gra\xDFl", "G\xC3\xB6tz Gra\xC3\x9Fl"},
        name_case{"iso_8859_1_that_looks_like_a_lead_byte", "Ren\xC3", "Ren\xC3\x83"},
        name_case{"utf_8", "Zo\xC3\xAB \xE6\x9D\x8E \xF0\x9F\x8E\x82",
                  "Zo\xC3\xAB \xE6\x9D\x8E \xF0\x9F\x8E\x82"},
        name_case{"utf_8_cut_by_the_limit_inside_its_last_character", ascii_48 + "\xC3", ascii_48},
        name_case{"utf_8_cut_inside_a_four_byte_character", std::string(46, 'a') + "\xF0\x9F\x8E",
                  std::string(46, 'a')},
        name_case{"a_short_name_ending_in_a_lead_byte_is_iso_8859_1", "Zo\xC3", "Zo\xC3\x83"},
        name_case{"overlong_utf_8_is_iso_8859_1", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        name_case{"a_surrogate_is_iso_8859_1", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0"},
        name_case{"tab_and_line_feed_become_spaces", "Tab\there\n", "Tab here"},
        name_case{"control_bytes_at_both_ends_go", "\x01\x1b[31mRed\x7f", "[31mRed"},
        name_case{"c1_controls_of_iso_8859_1",
                  "A\x85"
                  "B",
                  "A B"},
        name_case{"c1_controls_of_utf_8",
                  "A\xC2\x85"
                  "B",
                  "A B"},
        name_case{"markup_stays_for_the_body_to_escape", "Tom & Jerry <3", "Tom & Jerry <3"},
        name_case{
            "bidirectional_overrides_and_isolates_go",
            "\xE2\x80\xAE"
            "Ada\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD \xE2\x81\xA6L\xE2\x81\xA7\xE2\x81\xA8\xE2"
            "\x81\xA9",
            "Ada L"},
        name_case{"marks_that_only_hint_stay",
                  "A\xE2\x80\x8F"
                  "B",
                  "A\xE2\x80\x8F"
                  "B"}),
    [](const testing::TestParamInfo<name_case> &param) { return param.param.title; });

due_birthday birthday(const std::string &name, int days, int age, calendar_date date)
{
    return {name, {days, age, date}, 0};
}

TEST(birthday_line, today_tomorrow_and_later_with_the_weekday)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(birthday_line(birthday("Ada Lovelace", 0, 37, {2027, 1, 10})), "Ada Lovelace turns 37 today");
    EXPECT_EQ(birthday_line(birthday("Bruno Ricci", 1, 50, {2027, 1, 11})), "Bruno Ricci turns 50 tomorrow");
    EXPECT_EQ(birthday_line(birthday("Chiara Neri", 7, 21, {2027, 1, 10})),
              "Chiara Neri turns 21 in 7 days, on Sunday 10 January");
    EXPECT_EQ(birthday_line(birthday("Chiara Neri", 7, 21, {2025, 1, 10})),
              "Chiara Neri turns 21 in 7 days, on Friday 10 January");
    EXPECT_EQ(birthday_line(birthday("Leo", 7, 27, {2027, 3, 1})),
              "Leo turns 27 in 7 days, on Monday 1 March");
    EXPECT_EQ(birthday_line(birthday("G\xF6tz", 2, 3, {2027, 12, 1})),
              "G\xC3\xB6tz turns 3 in 2 days, on Wednesday 1 December");
    // A leap day, a common century year, and the day after one Samoa skipped, in its zone.
    EXPECT_EQ(birthday_line(birthday("L", 2, 28, {2028, 2, 29})),
              "L turns 28 in 2 days, on Tuesday 29 February");
    EXPECT_EQ(birthday_line(birthday("M", 3, 100, {2100, 3, 1})), "M turns 100 in 3 days, on Monday 1 March");
    setenv("TZ", "Pacific/Apia", 1);
    tzset();
    EXPECT_EQ(birthday_line(birthday("S", 2, 40, {2011, 12, 31})),
              "S turns 40 in 2 days, on Saturday 31 December");
    unsetenv("TZ");
    tzset();
}

TEST(summary_and_body, one_birthday_or_a_count_with_todays)
{
    const std::vector<due_birthday> one = {birthday("Ada Lovelace", 0, 37, {2027, 1, 10})};
    EXPECT_EQ(notice_summary(one), "Ada Lovelace turns 37 today");
    // The body holds what the summary lacks: the date.
    EXPECT_EQ(notice_body(one, true), "Sunday 10 January");
    EXPECT_EQ(notice_body(one, false), "Sunday 10 January");

    const std::vector<due_birthday> three = {birthday("Ada", 0, 37, {2027, 1, 10}),
                                             birthday("Tom & Jerry <3>", 1, 50, {2027, 1, 11}),
                                             birthday("Eve", 2, 21, {2027, 1, 12})};
    EXPECT_EQ(notice_summary(three), "3 birthdays, 1 today");
    EXPECT_EQ(notice_body(three, false), "Ada turns 37 today\nTom & Jerry <3> turns 50 tomorrow\nEve turns "
                                         "21 in 2 days, on Tuesday 12 January");
    EXPECT_EQ(notice_body(three, true), "Ada turns 37 today\nTom &amp; Jerry &lt;3&gt; turns 50 tomorrow\n"
                                        "Eve turns 21 in 2 days, on Tuesday 12 January");

    const std::vector<due_birthday> none_today = {birthday("Ada", 1, 37, {2027, 1, 11}),
                                                  birthday("Eve", 2, 21, {2027, 1, 12})};
    EXPECT_EQ(notice_summary(none_today), "2 birthdays");
}

TEST(birthday_line, a_name_of_blanks_or_controls_alone_is_named_as_missing)
{
    for (const std::string name : {"   ", "\t\x01", "\xE2\x80\xAE", "\xC2\x85"})
        EXPECT_EQ(birthday_line(birthday(name, 0, 37, {2027, 1, 10})), "(no name) turns 37 today");
}

TEST(summary_and_body, markup_escaping)
{
    EXPECT_EQ(escaped_markup("a & b < c > d &amp;"), "a &amp; b &lt; c &gt; d &amp;amp;");
    EXPECT_EQ(escaped_markup("\"quotes' stay\""), "\"quotes' stay\"");
}

}  // namespace
