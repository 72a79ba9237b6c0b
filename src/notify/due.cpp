// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/due.h"

#include "data/birthday_list.h"
#include "data/next_birthday.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::tm noon_of(const calendar_date &day)
{
    std::tm date{};
    date.tm_mday = day.day;
    date.tm_mon = day.month - 1;
    date.tm_year = day.year - 1900;
    date.tm_hour = 12;  // far from any change of the clock
    date.tm_isdst = -1;
    return date;
}

// Without TZ the C library looks at /etc/localtime again on every mktime, a
// system call per birthday; while one look counts them all, the zone is read
// once. A change of the machine's zone is still seen at the next look.
class zone_read_once {
public:
    zone_read_once() : pinned(std::getenv("TZ") == nullptr)
    {
        if (pinned) {
            setenv("TZ", ":/etc/localtime", 1);
            tzset();
        }
    }
    ~zone_read_once()
    {
        if (pinned) {
            unsetenv("TZ");
            tzset();
        }
    }
    zone_read_once(const zone_read_once &) = delete;
    zone_read_once &operator=(const zone_read_once &) = delete;

private:
    bool pinned;
};

}  // namespace

calendar_date local_day_of(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

calendar_date day_after(const calendar_date &day, int days)
{
    std::tm date = noon_of(day);
    date.tm_mday += days;
    const std::time_t time = std::mktime(&date);
    return local_day_of(time);
}

std::time_t notice_time_on(const calendar_date &day, int notice_minute)
{
    std::tm date{};
    date.tm_mday = day.day;
    date.tm_mon = day.month - 1;
    date.tm_year = day.year - 1900;
    date.tm_hour = notice_minute / 60;
    date.tm_min = notice_minute % 60;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

birthday_distance distance_of(const birthday_entry &entry, const calendar_date &today)
{
    birthday_distance result;
    // On 1 March of a common year the tile counts to the next 29 February (or
    // 1 March); the notifier keeps this day as the birthday.
    if (entry.day == 29 && entry.month == 2 && today.month == 3 && today.day == 1 &&
        !is_leap_year(today.year)) {
        result.days = 0;
        result.age = today.year - entry.year;
        result.date = today;
        return result;
    }
    result.days = days_until_birthday(today.day, today.month, entry.day, entry.month, today.year);
    result.age = age_at_next_birthday(today.day, today.month, entry.day, entry.month, entry.year, today.year);
    result.date = day_after(today, result.days);
    return result;
}

std::vector<due_birthday> covered_birthdays(const calendar_date &today, const std::vector<int> &leads)
{
    std::vector<due_birthday> covered;
    if (leads.empty())
        return covered;
    const int largest = leads.back();
    const zone_read_once zone;
    const birthday_entry *entry = birthday_list.head;
    for (int i = 0; i < birthday_list.count && entry; ++i, entry = entry->next) {
        const birthday_distance when = distance_of(*entry, today);
        if (when.days < 0 || when.days > largest)
            continue;
        const int lead = *std::lower_bound(leads.begin(), leads.end(), when.days);
        covered.push_back({entry->name, when, lead});
    }
    // The ring starts in January; the nearest come first, the ring's order kept within a day.
    std::stable_sort(covered.begin(), covered.end(),
                     [](const due_birthday &a, const due_birthday &b) { return a.when.days < b.when.days; });
    return covered;
}
