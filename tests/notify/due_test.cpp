// SPDX-License-Identifier: GPL-2.0-or-later
// What is due when: the leads, the catch-up with the true distance, a lead
// passed unseen never given late, nothing before the notice time, the record
// keeping what was given, and the 29 February mend.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "data/birthday_list.h"
#include "notify/due.h"
#include "notify/pass.h"

namespace {

// Loads people into the global birthday list, asks the notice code what is due or how far off a
// birthday is at a chosen moment, and compares the answers with tables or with a full recount. TZ
// and the list belong to the whole process, so the in_zone fixture resets both around each test. A
// test that needs another zone must switch to it before it computes any local time. Results pass
// through found_of into found values, which compare by content and print readably.
struct person {
    std::string name;
    int day, month, year;
};

// The local time of a zone, as seconds since the epoch.
std::time_t local_time(int year, int month, int day, int hour, int minute)
{
    std::tm date{};
    // tm counts years from 1900 and months from 0, so January 2027 is year 127, month 0.
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    // -1 leaves it to mktime whether summer time applies. With the 0 from the initializer, 03:30
    // on a summer day in Berlin would be read as standard time and come out an hour late.
    date.tm_isdst = -1;
    return std::mktime(&date);
}

class in_zone : public testing::Test {
protected:
    void use_zone(const char *zone)
    {
        setenv("TZ", zone, 1);
        // Functions such as localtime_r need not reread TZ by themselves, so the change is applied
        // here at once.
        tzset();
    }
    void SetUp() override
    {
        use_zone("UTC");
        clear_birthdays();
    }
    void TearDown() override
    {
        clear_birthdays();
        unsetenv("TZ");
        tzset();
    }
    // Replaces the whole list instead of adding to it. The order of people matters when two share
    // a day, because it shapes the order of the ring.
    void load(const std::vector<person> &people)
    {
        clear_birthdays();
        for (const person &one : people)
            insert_birthday(one.name.c_str(), one.day, one.month, one.year);
    }
};

// name, distance, age, lead: what a look finds due.
struct found {
    std::string name;
    int days, age, lead;
    bool operator==(const found &) const = default;
};

// gtest picks this up to print a mismatch; without it a failure would show raw bytes.
std::ostream &operator<<(std::ostream &out, const found &one)
{
    return out << one.name << " in " << one.days << " turning " << one.age << " (lead " << one.lead << ")";
}

// Keeps the order of the notices, so comparing the result checks their order too. The date of the
// occurrence is dropped here; distance_table is where it is checked.
std::vector<found> found_of(const std::vector<due_birthday> &due)
{
    std::vector<found> result;
    for (const due_birthday &one : due)
        result.push_back({one.name, one.when.days, one.when.age, one.lead});
    return result;
}

// Spaced so that on 10 January 2027 they are 0, 1 and 7 days away, one for each usual lead,
// turning 37, 50 and 21.
const std::vector<person> three = {{"Ada", 10, 1, 1990}, {"Bruno", 11, 1, 1977}, {"Chiara", 17, 1, 2006}};

struct due_case {
    std::string title;
    std::vector<person> people;
    int day, hour, minute;  // in January 2027
    std::vector<int> leads;
    notice_record given;
    std::vector<found> due;
};

// gtest names a case by its title, not its bytes.
void PrintTo(const due_case &c, std::ostream *out)
{
    *out << c.title;
}

class due_table : public in_zone, public testing::WithParamInterface<due_case> {};

TEST_P(due_table, finds_what_is_due)
{
    const due_case &test = GetParam();
    load(test.people);
    // The notice time stays at its default; the cases at 8:59 and 9:00 sit on either side of it.
    notify_options options;
    options.leads = test.leads;
    const std::time_t now = local_time(2027, 1, test.day, test.hour, test.minute);
    EXPECT_EQ(found_of(due_at(now, options, test.given)), test.due);
}

const std::vector<int> usual = {0, 1, 7};

// A birthday goes under the smallest lead not below its distance. On 5 January Ada is 5 days away,
// past lead 1, so she is due under lead 7 with the true distance 5, while Chiara at 12 days is
// beyond every lead. A record blocks only the same date, lead and name: on 9 January Bruno, 2 days
// away, falls under lead 7, already given, but Ada at 1 day has moved on to lead 1 and is due
// again.
INSTANTIATE_TEST_SUITE_P(
    table, due_table,
    testing::Values(
        due_case{"seven_days_ahead", three, 3, 9, 0, usual, {}, {{"Ada", 7, 37, 7}}},
        due_case{"one_day_ahead_and_the_day",
                 three,
                 10,
                 9,
                 0,
                 usual,
                 {},
                 {{"Ada", 0, 37, 0}, {"Bruno", 1, 50, 1}, {"Chiara", 7, 21, 7}}},
        due_case{"catch_up_with_the_true_distance",
                 three,
                 5,
                 12,
                 0,
                 usual,
                 {},
                 {{"Ada", 5, 37, 7}, {"Bruno", 6, 50, 7}}},
        due_case{"a_lead_passed_unseen_is_not_given_late",
                 {{"Ada", 10, 1, 1990}},
                 10,
                 10,
                 0,
                 usual,
                 {},
                 {{"Ada", 0, 37, 0}}},
        due_case{"before_the_notice_time_nothing", three, 10, 8, 59, usual, {}, {}},
        due_case{"at_the_notice_time", three, 3, 9, 0, usual, {}, {{"Ada", 7, 37, 7}}},
        due_case{"a_lead_given_is_not_given_again",
                 three,
                 4,
                 9,
                 0,
                 usual,
                 {{{2027, 1, 10}, 7, "Ada"}},
                 {{"Bruno", 7, 50, 7}}},
        due_case{"the_next_lead_after_one_given",
                 three,
                 9,
                 9,
                 0,
                 usual,
                 {{{2027, 1, 10}, 7, "Ada"}, {{2027, 1, 11}, 7, "Bruno"}},
                 {{"Ada", 1, 37, 1}}},
        due_case{"a_given_lead_of_another_year_does_not_count",
                 {{"Ada", 10, 1, 1990}},
                 10,
                 9,
                 0,
                 usual,
                 {{{2026, 1, 10}, 0, "Ada"}},
                 {{"Ada", 0, 37, 0}}},
        due_case{"a_given_lead_of_another_name_does_not_count",
                 {{"Ada", 10, 1, 1990}},
                 10,
                 9,
                 0,
                 usual,
                 {{{2027, 1, 10}, 0, "Ada L."}},
                 {{"Ada", 0, 37, 0}}},
        due_case{"only_the_day", three, 9, 9, 0, {0}, {}, {}},
        due_case{"a_year_ahead", {{"Ada", 9, 1, 1990}}, 10, 9, 0, {0, 364}, {}, {{"Ada", 364, 38, 364}}},
        due_case{"same_day_in_the_ring_order",
                 {{"Eve", 12, 1, 1990}, {"Dan", 12, 1, 1980}, {"Ada", 11, 1, 1970}},
                 10,
                 9,
                 0,
                 usual,
                 {},
                 {{"Ada", 1, 57, 1}, {"Dan", 2, 47, 7}, {"Eve", 2, 37, 7}}}),
    [](const testing::TestParamInfo<due_case> &param) { return param.param.title; });

TEST_F(in_zone, the_ring_keeps_the_later_of_two_on_a_day_first)
{
    // The tile's own order, which the table above relies on.
    load({{"Eve", 12, 1, 1990}, {"Dan", 12, 1, 1980}});
    ASSERT_EQ(birthday_list.count, 2);
    EXPECT_STREQ(birthday_list.head->name, "Dan");
}

struct distance_case {
    std::string title;
    person born;
    calendar_date today;
    int days, age;
    calendar_date date;
};

// gtest names a case by its title, not its bytes.
void PrintTo(const distance_case &c, std::ostream *out)
{
    *out << c.title;
}

class distance_table : public in_zone, public testing::WithParamInterface<distance_case> {};

TEST_P(distance_table, counts_the_days_and_the_age)
{
    const distance_case &test = GetParam();
    // With a single entry loaded, the head of the list is the person under test.
    load({test.born});
    const birthday_distance when = distance_of(*birthday_list.head, test.today);
    EXPECT_EQ(when.days, test.days);
    EXPECT_EQ(when.age, test.age);
    EXPECT_EQ(when.date, test.date);
}

// In a common year a 29 February birthday falls on 1 March: from 22 February 2027 it is 6 days to
// the 28th and one more, 7. Once that day has passed, the next occurrence may be a real 29
// February, as from 2 March 2027 to 29 February 2028, 364 days. On 1 March 2028 the birthday was
// the day before, so the next is 1 March 2029.
INSTANTIATE_TEST_SUITE_P(
    table, distance_table,
    testing::Values(
        distance_case{"today", {"A", 10, 1, 1990}, {2027, 1, 10}, 0, 37, {2027, 1, 10}},
        distance_case{"over_the_new_year", {"A", 1, 1, 1990}, {2026, 12, 31}, 1, 37, {2027, 1, 1}},
        distance_case{"passed_this_year", {"A", 9, 1, 1990}, {2027, 1, 10}, 364, 38, {2028, 1, 9}},
        distance_case{"29_february_from_february_of_a_common_year",
                      {"L", 29, 2, 2000},
                      {2027, 2, 22},
                      7,
                      27,
                      {2027, 3, 1}},
        distance_case{"29_february_on_28_february", {"L", 29, 2, 2000}, {2027, 2, 28}, 1, 27, {2027, 3, 1}},
        distance_case{"29_february_kept_on_1_march", {"L", 29, 2, 2000}, {2027, 3, 1}, 0, 27, {2027, 3, 1}},
        distance_case{"29_february_after_1_march", {"L", 29, 2, 2000}, {2027, 3, 2}, 364, 28, {2028, 2, 29}},
        distance_case{"29_february_of_a_leap_year", {"L", 29, 2, 2000}, {2028, 2, 29}, 0, 28, {2028, 2, 29}},
        distance_case{"1_march_of_a_leap_year", {"L", 29, 2, 2000}, {2028, 3, 1}, 365, 29, {2029, 3, 1}},
        distance_case{
            "1_march_itself_in_a_common_year", {"M", 1, 3, 2000}, {2027, 3, 1}, 0, 27, {2027, 3, 1}}),
    [](const testing::TestParamInfo<distance_case> &param) { return param.param.title; });

TEST_F(in_zone, a_day_of_23_hours_still_counts_as_one)
{
    use_zone("Europe/Berlin");
    // B is loaded last but expected first, as the nearer of the two.
    load({{"A", 4, 4, 1990}, {"B", 29, 3, 1990}});
    const std::vector<due_birthday> covered = covered_birthdays({2027, 3, 27}, {0, 1, 7, 8});
    ASSERT_EQ(covered.size(), 2u);
    // From midnight on the 27th to midnight on the 29th only 47 hours pass, and 47 / 24 cut to a
    // whole number would give 1.
    EXPECT_EQ(covered[0].when.days, 2);
    EXPECT_EQ(covered[1].when.days, 8);
    EXPECT_EQ(covered[1].when.date, (calendar_date{2027, 4, 4}));
    // The notice time of the change day, and of the day after, 23 hours later.
    EXPECT_EQ(notice_time_on({2027, 3, 29}, 9 * 60) - notice_time_on({2027, 3, 28}, 9 * 60), 24 * 3600);
    // Midnight to midnight spans the skipped hour, hence 23 hours, while both nine o'clocks above
    // lie after the change and are a full 24 apart.
    EXPECT_EQ(notice_time_on({2027, 3, 28}, 0) + 23 * 3600, notice_time_on({2027, 3, 29}, 0));
}

// A span of days in a zone, for the calendar's bound on the tile's count.
struct span_case {
    std::string title;
    const char *zone;
    calendar_date first, last;
    // mktime's answer for a midnight that happens twice depends on its call before.
    bool repeated_midnights = false;
};

// gtest names a case by its title, not its bytes.
void PrintTo(const span_case &c, std::ostream *out)
{
    *out << c.title;
}

class bound_table : public in_zone, public testing::WithParamInterface<span_case> {};

// Checks the bound in two steps: may_be_within must accept each entry at its own counted distance,
// and covered_birthdays must then return just what a recount over the whole list gives.
TEST_P(bound_table, drops_nothing_the_count_would_cover)
{
    const span_case &test = GetParam();
    use_zone(test.zone);
    // Every day of the year a birthday, 29 February among them.
    std::vector<person> every_day;
    // 2000 is a leap year, so February gives 29 days and the list holds 366 birthdays.
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= days_in_month(month, 2000); ++day)
            every_day.push_back({std::to_string(day) + "." + std::to_string(month), day, month, 2000});
    load(every_day);
    for (calendar_date today = test.first; today <= test.last; today = day_after(today, 1)) {
        // Every entry counted, none left out by the bound.
        std::vector<found> counted;
        const birthday_entry *entry = birthday_list.head;
        // The entries form a ring, so the count ends the walk, not a null pointer.
        for (int i = 0; i < birthday_list.count; ++i, entry = entry->next) {
            const birthday_distance when = distance_of(*entry, today);
            // No lead covers a negative distance, so the bound may drop such an entry.
            if (when.days >= 0) {
                ASSERT_TRUE(may_be_within(*entry, today, when.days))
                    << entry->name << " in " << when.days << " on " << today.year << "-" << today.month << "-"
                    << today.day;
            }
            // The lead is a placeholder, filled in below for each set of leads.
            counted.push_back({entry->name, when.days, when.age, 0});
        }
        // Two counts of the same day may differ in such a zone, so only the bound is checked
        // there, not the full result.
        if (test.repeated_midnights)
            continue;
        // Stable, so that birthdays on the same day keep their ring order. In a common year those
        // of 29 February and 1 March tie.
        std::stable_sort(counted.begin(), counted.end(),
                         [](const found &a, const found &b) { return a.days < b.days; });
        for (const std::vector<int> &leads : {std::vector<int>{0}, {0, 1, 7}, {3, 30}}) {
            std::vector<found> expected;
            // Copied, since the lead is set on it and counted is used again for the next set of
            // leads.
            for (found one : counted) {
                if (one.days < 0 || one.days > leads.back())
                    continue;
                // Finds the first lead not below the distance: with leads 3 and 30, 3 days gives 3
                // and 4 days gives 30. The check above keeps the distance within the last lead, so
                // the search never ends past the list. The leads must be in ascending order.
                one.lead = *std::lower_bound(leads.begin(), leads.end(), one.days);
                expected.push_back(one);
            }
            ASSERT_EQ(found_of(covered_birthdays(today, leads)), expected)
                << test.zone << " on " << today.year << "-" << today.month << "-" << today.day
                << ", leads up to " << leads.back();
        }
    }
}

// In a POSIX zone string positive offsets lie west of Greenwich, so AAA+24 is 24 hours behind UTC
// and BBB-24 is 24 ahead. Its changes come at 00:00 on the last Sundays of March and October.
INSTANTIATE_TEST_SUITE_P(
    table, bound_table,
    testing::Values(
        // A leap year and a common one, with their changes to and from summer time.
        span_case{"summer_time_at_night", "Europe/Berlin", {2024, 1, 1}, {2025, 3, 31}},
        span_case{"summer_time_at_midnight", "America/Santiago", {2024, 1, 1}, {2025, 3, 31}},
        span_case{"half_an_hour_of_summer_time", "Australia/Lord_Howe", {2024, 1, 1}, {2025, 3, 31}},
        // 30 December 2011 did not happen there.
        span_case{"a_day_skipped", "Pacific/Apia", {2011, 11, 1}, {2012, 3, 31}},
        // Offsets 48 hours apart, the most a zone may change by: a day the tile counts as -1.
        span_case{
            "the_largest_change", "AAA+24BBB-24,M3.5.0/0,M10.5.0/0", {2027, 1, 1}, {2028, 3, 31}, true}),
    [](const testing::TestParamInfo<span_case> &param) { return param.param.title; });

// The expected value is built from a time that exists, so it does not rest on how mktime treats a
// skipped one.
TEST_F(in_zone, a_notice_time_the_clock_skips_is_the_one_after_it)
{
    use_zone("Europe/Berlin");
    // 02:30 does not exist on 28 March 2027; 03:30 summer time does.
    EXPECT_EQ(notice_time_on({2027, 3, 28}, 2 * 60 + 30), local_time(2027, 3, 28, 3, 30));
}

TEST_F(in_zone, mark_given_records_each_notice_by_occurrence_and_lead)
{
    load(three);
    notify_options options;
    notice_record given;
    const std::time_t now = local_time(2027, 1, 10, 9, 0);
    // The look is complete before the record changes. Each notice is stored under the date of the
    // birthday, not the day of the look: Bruno goes in under 11 January although it is the 10th.
    // That is what makes the second look at the same moment come back empty.
    mark_given(given, due_at(now, options, given));
    EXPECT_EQ(given,
              (notice_record{
                  {{2027, 1, 10}, 0, "Ada"}, {{2027, 1, 11}, 1, "Bruno"}, {{2027, 1, 17}, 7, "Chiara"}}));
    EXPECT_TRUE(due_at(now, options, given).empty());
}

}  // namespace
