// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/message.h"
#include "data/birthday_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Checks the day count to the next birthday and the text composed from it, with today passed in as
// plain numbers so that the clock plays no part. Most tests go through check(), which compares
// days_until_birthday() and the whole message for one pair of dates. Others call the composer with
// awkward names, small buffers or impossible months. The berlin_time fixture switches the process
// to a zone with clock changes and puts TZ back afterwards.
birthday_entry entry_of(const char *name, int day, int month, int year)
{
    birthday_entry entry{};
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.day = day;
    entry.month = month;
    entry.year = year;
    return entry;
}

std::string message_for(const birthday_entry &entry, int day, int month, int year)
{
    char text[1024];
    // Without the filling, a stray zero byte in the array could pass for the terminator that the
    // composer has to write.
    std::memset(text, 'Z', sizeof text);
    compose_birthday_message(text, sizeof text, entry, day, month, year);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
}

// Dates stand as day, month, year, today's first. The field days is the distance to the next
// birthday, 0 on the day itself.
struct message_case {
    const char *what;
    int today_day, today_month, today_year;
    int birth_day, birth_month, birth_year;
    int days;
    const char *text;
};

void check(const message_case &c)
{
    SCOPED_TRACE(c.what);
    // The year comes last here, after both dates, and it is today's year, not the year of birth.
    EXPECT_EQ(days_until_birthday(c.today_day, c.today_month, c.birth_day, c.birth_month, c.today_year),
              c.days);
    const birthday_entry entry = entry_of("Ann", c.birth_day, c.birth_month, c.birth_year);
    EXPECT_EQ(message_for(entry, c.today_day, c.today_month, c.today_year), c.text);
}

TEST(birthday_message, counts_days_and_age_from_the_fourth_of_march)
{
    // The age is the year of the next birthday minus the year of birth. On 4.3.2026 the birthday
    // of 5 March is still to come, so 2026 - 1996 = 30; that of 3 March is over, so 2027 - 1996 =
    // 31.
    const message_case cases[] = {
        {"today", 4, 3, 2026, 4, 3, 1996, 0, "Ann\nhas a birthday today! The lucky person turned 30."},
        {"tomorrow", 4, 3, 2026, 5, 3, 1996, 1,
         "Ann\nhas a birthday in 1 day on March 5\nand will turn 30 then."},
        {"in ten days", 4, 3, 2026, 14, 3, 1996, 10,
         "Ann\nhas a birthday in 10 days on March 14\nand will turn 30 then."},
        {"yesterday", 4, 3, 2026, 3, 3, 1996, 364,
         "Ann\nhas a birthday in 364 days on March 3\nand will turn 31 then."},
    };
    for (const message_case &c : cases)
        check(c);
}

TEST(birthday_message, counts_across_the_year_end_and_29_february)
{
    // A birthday just past is 364 days off, or 365 if a 29 February lies between, as from 2.3.2027
    // to 1.3.2028. In a common year someone born on 29 February is counted to the day after the
    // 28th, yet on 1 March the count already runs to the next year: 365 days, not 0. The text says
    // February 29 in either case.
    const message_case cases[] = {
        {"yesterday in a common year", 5, 3, 2026, 4, 3, 1996, 364,
         "Ann\nhas a birthday in 364 days on March 4\nand will turn 31 then."},
        {"yesterday with 29 February ahead", 2, 3, 2027, 1, 3, 1996, 365,
         "Ann\nhas a birthday in 365 days on March 1\nand will turn 32 then."},
        {"31 December on 1 January, common year", 1, 1, 2026, 31, 12, 1996, 364,
         "Ann\nhas a birthday in 364 days on December 31\nand will turn 30 then."},
        {"31 December on 1 January, leap year", 1, 1, 2024, 31, 12, 1996, 365,
         "Ann\nhas a birthday in 365 days on December 31\nand will turn 28 then."},
        {"1 January on 31 December turns one more", 31, 12, 2026, 1, 1, 2000, 1,
         "Ann\nhas a birthday in 1 day on January 1\nand will turn 27 then."},
        {"29 February on 28 February, common year", 28, 2, 2026, 29, 2, 2000, 1,
         "Ann\nhas a birthday in 1 day on February 29\nand will turn 26 then."},
        {"29 February on 1 March, common year", 1, 3, 2026, 29, 2, 2000, 365,
         "Ann\nhas a birthday in 365 days on February 29\nand will turn 27 then."},
        {"29 February in a leap year", 29, 2, 2028, 29, 2, 2000, 0,
         "Ann\nhas a birthday today! The lucky person turned 28."},
    };
    for (const message_case &c : cases)
        check(c);
}

TEST(birthday_message, keeps_the_name_as_bytes)
{
    // The last bytes are a two-byte UTF-8 letter, a byte that is never valid in UTF-8, and a plain
    // character. All must come through unchanged.
    const std::string name = std::string(45, 'n') + "\xc3\xbc\xff!";  // 49 bytes, the longest a name gets
    const birthday_entry entry = entry_of(name.c_str(), 5, 3, 1996);
    EXPECT_EQ(message_for(entry, 4, 3, 2026),
              name + "\nhas a birthday in 1 day on March 5\nand will turn 30 then.");
}

TEST(birthday_message, stays_inside_the_buffer_it_is_given)
{
    const birthday_entry entry = entry_of("Ann", 14, 3, 1996);
    const std::string full = message_for(entry, 4, 3, 2026);
    char text[32];
    std::memset(text, 'Z', sizeof text);
    // The size passed is 16 although the array has 32 bytes. That leaves 15 characters, up to "has
    // a birth", and the NUL; the upper 16 bytes must keep their filling.
    compose_birthday_message(text, 16, entry, 4, 3, 2026);
    EXPECT_EQ(std::string(text), full.substr(0, 15));
    EXPECT_EQ(std::string(text + 16, 16), std::string(16, 'Z'));
}

TEST(birthday_message, never_names_a_month_outside_the_table)
{
    // Months the vCard scan can deliver, from "-9" to "99".
    struct {
        // A month below March counts as over for this year, so the age is 2027 - 1996 = 31; one
        // above it is still ahead and gives 30.
        int month;
        int age;
    } cases[] = {{0, 31}, {13, 30}, {99, 30}, {-1, 31}, {-9, 31}};
    for (const auto &c : cases) {
        SCOPED_TRACE("month " + std::to_string(c.month));
        const birthday_entry entry = entry_of("Ann", 5, c.month, 1996);
        const std::string text = message_for(entry, 4, 3, 2026);
        const std::string start = "Ann\nhas a birthday in ";
        const std::string end = " 5\nand will turn " + std::to_string(c.age) + " then.";
        // This keeps start and end from overlapping and the subtractions below from wrapping
        // around. It must be an ASSERT, as substr would throw on a position past the end.
        ASSERT_GT(text.size(), start.size() + end.size()) << text;
        EXPECT_EQ(text.substr(0, start.size()), start) << text;
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
        // What stands between is the day count and something printable for the month.
        std::size_t at = start.size();
        // The index of the first character after the day count. A negative count would stop at its
        // minus sign, leave no digits and fail the next check.
        const std::size_t digits = text.find_first_not_of("0123456789", at);
        EXPECT_GT(digits, at) << text;
        const std::size_t on = text.find(" on ", digits);
        ASSERT_NE(on, std::string::npos) << text;
        EXPECT_TRUE(text.substr(digits, on - digits) == " day" || text.substr(digits, on - digits) == " days")
            << text;
        // The 4 skips " on "; the rest up to the fixed end is whatever stands for the month.
        const std::string month = text.substr(on + 4, text.size() - end.size() - (on + 4));
        EXPECT_FALSE(month.empty()) << text;
        // The loop variable is unsigned so that bytes from 128 up compare as large numbers, not as
        // negative ones.
        for (unsigned char byte : month)
            EXPECT_TRUE(byte >= 32 && byte < 127) << text;
        // glibc prints this for a null string pointer, and it would pass the test for printable
        // characters.
        EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
    }
}

TEST(month_names, run_from_january_to_december)
{
    const char *names[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
    // month_names is indexed by the calendar month from 1, the local table from 0.
    for (int month = 1; month <= 12; ++month)
        EXPECT_STREQ(month_names[month], names[month - 1]);
}

// A time zone that moves its clocks on the last Sundays of March and October.
class berlin_time : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before setenv, which may invalidate the pointer from getenv.
        if (const char *tz = std::getenv("TZ"))
            saved = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        // Without the zone's rules every day is 24 hours and the test proves nothing.
        ASSERT_EQ(midnight(30, 3, 2026) - midnight(29, 3, 2026), 23 * 3600) << "no Europe/Berlin zone data";
        ASSERT_EQ(midnight(26, 10, 2026) - midnight(25, 10, 2026), 25 * 3600) << "no Europe/Berlin zone data";
    }

    void TearDown() override
    {
        // An empty optional means that TZ was not set at all, which differs from set but empty, so
        // it is removed again.
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static long midnight(int day, int month, int year)
    {
        std::tm date{};
        date.tm_mday = day;
        date.tm_mon = month - 1;
        date.tm_year = year - 1900;
        // A value of -1 lets mktime work out whether summer time applies on that day; a fixed 0
        // would shift the summer midnights by an hour.
        date.tm_isdst = -1;
        return static_cast<long>(std::mktime(&date));
    }

    std::optional<std::string> saved;
};

TEST_F(berlin_time, counts_calendar_days_across_a_clock_change)
{
    // Dividing elapsed seconds by 86400 would go wrong here: 1 March to 1 April is 743 hours,
    // which cuts to 30 days, and 29 to 30 March is 23 hours, which cuts to 0. Rounding up instead
    // would break October, where 31 days last 745 hours.
    struct {
        int today_day, today_month, birth_day, birth_month, days;
    } cases[] = {
        {1, 3, 1, 4, 31},                                             // 31 days, one of them 23 hours
        {29, 3, 30, 3, 1},                                            // the day of the change to the next
        {28, 3, 30, 3, 2},  {29, 3, 29, 3, 0},  {25, 10, 26, 10, 1},  // the 25-hour day in autumn
        {1, 10, 1, 11, 31}, {1, 3, 28, 2, 364},                       // a year on, across both changes
    };
    for (const auto &c : cases)
        EXPECT_EQ(days_until_birthday(c.today_day, c.today_month, c.birth_day, c.birth_month, 2026), c.days)
            << c.today_day << '.' << c.today_month << " to " << c.birth_day << '.' << c.birth_month;
}

}  // namespace
