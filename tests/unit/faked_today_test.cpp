// SPDX-License-Identifier: GPL-2.0-or-later
// Runs only under faketime with the local date 4 March 2026 (see CMakeLists.txt);
// every test first makes sure that the faked date is the one in effect.
#include "plain_input.h"

#include "data/birthday_list.h"
#include "data/plain_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Checks that birth dates after today are refused, with the clock held at 4 March 2026. SetUp
// compares the local date with that day and fails the test before its body runs if the clock is
// not faked. The tests then go from the date check alone, through the reader that uses it, to the
// clock reading and to a today passed in by the caller. The birthday list is global and is emptied
// before and after each test.
class faked_today : public testing::Test {
protected:
    void SetUp() override
    {
        clear_birthdays();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, hence the additions; tm_mday already starts
        // at 1.
        ASSERT_EQ(local.tm_year + 1900, 2026) << "not running under faketime";
        ASSERT_EQ(local.tm_mon + 1, 3) << "not running under faketime";
        ASSERT_EQ(local.tm_mday, 4) << "not running under faketime";
        // The run in a far-east zone must really have another date in UTC.
        if (const char *utc_day = std::getenv("FAKED_UTC_DAY")) {
            // The same instant is broken down again in UTC, so a run whose two dates agree by
            // mistake fails here.
            std::tm utc{};
            gmtime_r(&now, &utc);
            ASSERT_EQ(utc.tm_mday, std::atoi(utc_day));
        }
    }

    void TearDown() override
    {
        clear_birthdays();
    }
};

TEST_F(faked_today, accepts_today_and_earlier_dates_only)
{
    // Year, month and day must be compared in that order. 5.3.2025 has a later day than today but
    // an earlier year and passes; 1.4.2026 has an earlier day but a later month and fails.
    struct {
        int day, month, year;
        bool valid;
    } cases[] = {
        {4, 3, 2026, true},  // today
        {3, 3, 2026, true},   {28, 2, 2026, true},  {1, 1, 2026, true},    {31, 12, 2025, true},
        {4, 3, 2025, true},   {5, 3, 2025, true},   // a later day, but of a past year
        {1, 1, 1, true},      {5, 3, 2026, false},  // tomorrow
        {31, 3, 2026, false}, {1, 4, 2026, false},  // next month
        {4, 4, 2026, false},  {1, 12, 2026, false}, {31, 12, 2026, false}, {1, 1, 2027, false},  // next year
        {4, 3, 2027, false},  {1, 1, 3000, false},  {29, 2, 2026, false},  // past, but 2026 has no 29
                                                                           // February
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_valid_birth_date(c.day, c.month, c.year), c.valid)
            << c.day << '.' << c.month << '.' << c.year;
}

TEST_F(faked_today, reader_skips_lines_in_the_future)
{
    const plain_run run = read_plain_text("04.03.2026 Ann\n05.03.2026 Bob\n04.04.2026 Cid\n04.03.2027 Dan\n"
                                          "03.03.2026 Eve\n31.12.2025 Fay\n");
    EXPECT_EQ(run.messages, invalid_date(2) + invalid_date(3) + invalid_date(4));
    // The list runs by month and day whatever the year, so Eve's 3 March comes before Ann's 4
    // March although her line is further down, and Fay's 31 December of 2025 comes last.
    EXPECT_EQ(run.entries,
              (std::vector<loaded_entry>{{"Eve", 3, 3, 2026}, {"Ann", 4, 3, 2026}, {"Fay", 31, 12, 2025}}));
    EXPECT_EQ(run.count, 3);
}

TEST_F(faked_today, a_load_reads_the_local_date_that_the_clock_gives)
{
    const calendar_date today = local_today();
    EXPECT_EQ(today.day, 4);
    EXPECT_EQ(today.month, 3);
    EXPECT_EQ(today.year, 2026);
}

TEST_F(faked_today, a_given_today_decides_instead_of_the_clock)
{
    struct {
        // calendar_date is filled as year, month, day, the reverse of the birth date after it:
        // {2024, 2, 29} is 29 February 2024.
        calendar_date today;
        // 29.2.2020 passes on 28.2.2023 because the leap year rule goes by the year of birth, not
        // by today's. 31.4.1980 lies in the past but fails, since a given today does not switch
        // off the calendar check.
        int day, month, year;
        bool valid;
    } cases[] = {
        {{2024, 2, 29}, 29, 2, 2024, true},  {{2024, 2, 29}, 1, 3, 2024, false},
        {{2023, 2, 28}, 29, 2, 2020, true},  {{1999, 12, 31}, 31, 12, 1999, true},
        {{1999, 12, 31}, 1, 1, 2000, false}, {{2000, 1, 1}, 31, 12, 1999, true},
        {{2000, 1, 1}, 2, 1, 2000, false},   {{2030, 3, 4}, 5, 3, 2026, true},  // not the faked clock's today
        {{2020, 3, 4}, 4, 3, 2026, false},   {{2020, 3, 4}, 31, 4, 1980, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_valid_birth_date(c.day, c.month, c.year, c.today), c.valid)
            << c.day << '.' << c.month << '.' << c.year << " on " << c.today.day << '.' << c.today.month
            << '.' << c.today.year;
}

}  // namespace
