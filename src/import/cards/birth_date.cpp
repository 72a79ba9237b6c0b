// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/birth_date.h"

#include "base/calendar.h"
#include "import/text.h"

#include <cstddef>

namespace {

// Apple Contacts and Thunderbird store a birthday without a year in this one.
constexpr int no_year_placeholder = 1604;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits from the front of the text.
std::optional<int> take_digits(std::string_view &text, std::size_t count)
{
    // On failure the text is left as it was; the digits are removed only after all of them have
    // been read.
    if (text.size() < count)
        return std::nullopt;
    int number = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[i]))
            return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return number;
}

// Nothing, or a time of day: "T" and digits, ":", "." or "," and a zone.
bool is_time_part(std::string_view rest)
{
    if (rest.empty())
        return true;
    if (rest[0] != 'T' && rest[0] != 't')
        return false;
    // Only the characters are checked, not the time itself, because the time is dropped: "T99"
    // passes.
    for (char c : rest.substr(1))
        if (!is_digit(c) && c != ':' && c != '.' && c != ',' && c != 'Z' && c != 'z' && c != '+' && c != '-')
            return false;
    return true;
}

}  // namespace

bool is_real_date(const calendar_date &date)
{
    // The month is checked first, so days_in_month is called only with 1 to 12.
    return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= days_in_month(date.month, date.year);
}

birthday_reading read_birthday(std::string_view value, bool is_text,
                               std::optional<std::string_view> omit_year, const calendar_date &today)
{
    if (is_text)
        return {{}, birthday_problem::free_text};
    std::string_view rest = trimmed(value);
    // A vCard date without a year starts with two hyphens, as "--0203" does.
    if (rest.starts_with("--"))
        return {{}, birthday_problem::no_year};

    calendar_date date;
    const auto year = take_digits(rest, 4);
    if (!year)
        return {{}, birthday_problem::not_a_date};
    date.year = *year;
    std::optional<int> month, day;
    if (rest.empty())
        return {{}, birthday_problem::no_day};
    // "1980-02-03T10:00" gives 1980, 2 and 3 and leaves "T10:00" for the time check. "1980" and
    // "1980-02" stop earlier with no_day.
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
        month = take_digits(rest, 2);
        if (month && rest.empty())
            return {{}, birthday_problem::no_day};
        if (month && rest.starts_with('-')) {
            rest.remove_prefix(1);
            day = take_digits(rest, 2);
        }
    } else {
        // The form without hyphens: "19800203" is split 4, 2, 2. "198002" has a month but no
        // digits for the day, so it ends as not_a_date.
        month = take_digits(rest, 2);
        day = take_digits(rest, 2);
    }
    if (!month || !day || !is_time_part(rest))
        return {{}, birthday_problem::not_a_date};
    date.month = *month;
    date.day = *day;

    if (omit_year) {
        // Apple writes a placeholder year (1604) and names it here.
        std::string_view placeholder = trimmed(*omit_year);
        const std::size_t digits = placeholder.size();
        // At most nine digits are read, so the number fits an int.
        const auto omitted = digits > 0 && digits < 10 ? take_digits(placeholder, digits) : std::nullopt;
        // A year that differs from the named placeholder is real: with 1604 named, 1985 is kept. A
        // parameter that is empty or no number counts as no year.
        if (!omitted || *omitted == date.year)
            return {{}, birthday_problem::no_year};
    }
    // This catches the placeholder when no parameter names it.
    if (date.year == no_year_placeholder)
        return {{}, birthday_problem::placeholder_year};
    if (date.year == 0)
        return {{}, birthday_problem::zero_year};
    // Checked before the future test, so 30 February of a coming year is reported as impossible.
    // Today's own date passes both.
    if (!is_real_date(date))
        return {{}, birthday_problem::impossible};
    if (date > today)
        return {{}, birthday_problem::in_future};
    return {date, birthday_problem::none};
}
