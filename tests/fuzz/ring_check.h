// SPDX-License-Identifier: GPL-2.0-or-later
// What every load must leave behind, checked after each fuzz input.
#pragma once

#include "data/birthday_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stops the run (a crash for libFuzzer) unless the list holds exactly `count`
// entries in a well-formed ring ordered by month and day, each with a
// terminated name of at most 49 bytes and passing `acceptable`.
template <typename Predicate>
void check_loaded_list(int count, Predicate acceptable)
{
    const birthday_ring &list = birthday_list;
    if (count < 0 || list.count != count)
        std::abort();
    if (count == 0) {
        if (list.head || list.tail)
            std::abort();
        return;
    }
    const birthday_entry *entry = list.head;
    for (int i = 0; i < count; ++i) {
        if (!entry || std::memchr(entry->name, '\0', name_size) == nullptr || !acceptable(*entry))
            std::abort();
        if (i == count - 1) {
            if (entry != list.tail)
                std::abort();
        } else if (!entry->next ||
                   compare_day_month(entry->day, entry->month, entry->next->day, entry->next->month) > 0) {
            std::abort();
        }
        entry = entry->next;
    }
    // One entry has no ring yet; more close it at the head.
    if (count == 1 ? entry != nullptr : entry != list.head)
        std::abort();
}

// Loads the input with `reader` as a whole data file, from an empty list, and
// checks the list it leaves; the list is emptied again afterwards.
template <typename Predicate>
void check_read(const std::uint8_t *data, std::size_t size, int (*reader)(std::FILE *), Predicate acceptable)
{
    static std::uint8_t no_bytes[1];
    clear_birthdays();
    // A read-only stream never writes to the buffer.
    std::FILE *stream = fmemopen(size ? const_cast<std::uint8_t *>(data) : no_bytes, size, "r");
    if (!stream)
        return;
    const int count = reader(stream);
    std::fclose(stream);
    check_loaded_list(count, acceptable);
    clear_birthdays();
}
