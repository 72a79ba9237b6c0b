#include "data/birthday_list.h"

#include "base/fatal.h"

#include <cstring>
#include <new>

birthday_ring birthday_list;
std::array<birthday_entry *, 4> display_slots{};

int compare_day_month(std::int32_t day_a, std::int32_t month_a, std::int32_t day_b, std::int32_t month_b)
{
    if (day_a == day_b && month_a == month_b)
        return 0;
    if (month_a != month_b)
        return month_a < month_b ? -1 : 1;
    return day_a < day_b ? -1 : 1;
}

void insert_birthday(const char *name, std::int32_t day, std::int32_t month, std::int32_t year)
{
    auto *entry = new (std::nothrow) birthday_entry;
    if (!entry)
        fatal("Couldn't allocate memory\n");
    std::strncpy(entry->name, name, name_size - 1);
    entry->name[name_size - 1] = '\0';
    entry->day = day;
    entry->month = month;
    entry->year = year;
    entry->next = nullptr;

    birthday_ring &list = birthday_list;
    if (list.count == 0) {
        list.head = list.tail = entry;
        list.count = 1;
        return;
    }

    // The new entry goes before the first entry that is not earlier than it,
    // so among equal dates the latest insertion comes first.
    birthday_entry *previous = nullptr;
    birthday_entry *current = list.head;
    for (std::int32_t examined = 0; examined < list.count; ++examined) {
        if (compare_day_month(current->day, current->month, day, month) != -1)
            break;
        previous = current;
        current = current->next;
    }

    if (!previous) {
        // A single entry has no ring yet; closing it here makes one of two.
        if (!list.head->next)
            list.head->next = entry;
        entry->next = list.head;
        list.head = entry;
        list.tail->next = entry;
    } else if (previous != list.tail) {
        previous->next = entry;
        entry->next = current;
    } else {
        list.tail->next = entry;
        entry->next = list.head;
        list.tail = entry;
    }
    ++list.count;
}

void clear_birthdays()
{
    birthday_ring &list = birthday_list;
    birthday_entry *entry = list.head;
    for (std::int32_t i = 0; i < list.count; ++i) {
        birthday_entry *next = entry->next;
        delete entry;
        entry = next;
    }
    list.head = list.tail = list.cursor = nullptr;
    list.count = 0;
}

void seek_upcoming(std::int32_t day, std::int32_t month)
{
    birthday_ring &list = birthday_list;
    list.cursor = list.head;
    for (std::int32_t moves = 0; list.count > 0 && moves < list.count; ++moves) {
        if (compare_day_month(list.cursor->day, list.cursor->month, day, month) != -1)
            return;
        if (!list.cursor->next)
            return;
        list.cursor = list.cursor->next;
    }
}

std::int32_t count_birthdays_on(std::int32_t day, std::int32_t month)
{
    const birthday_entry *entry = birthday_list.cursor;
    if (!entry)
        return -1;
    std::int32_t count = 0;
    while (entry && count < birthday_list.count &&
           compare_day_month(entry->day, entry->month, day, month) == 0) {
        ++count;
        entry = entry->next;
    }
    return count;
}

void fill_slots(birthday_entry **slots, std::int32_t n)
{
    std::int32_t k = n < birthday_list.count ? n : birthday_list.count;
    if (k < 0)
        k = 0;
    birthday_entry *entry = birthday_list.cursor;
    std::int32_t stored = 0;
    while (stored < k && entry) {
        slots[stored++] = entry;
        entry = entry->next;
    }
    for (std::int32_t i = stored; i < n; ++i)
        slots[i] = nullptr;
}
