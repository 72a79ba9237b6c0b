// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/birthday_list.h"

#include "base/fatal.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

birthday_ring birthday_list;
std::array<birthday_entry *, 4> display_slots{};

namespace {

// Entries are carved out of blocks in the order they are inserted: a load
// allocates once per block, and a clear releases whole blocks instead of
// chasing the ring through memory one entry at a time.
constexpr int entries_per_block = 1024;

struct entry_block {
    entry_block *older;
    birthday_entry entries[entries_per_block];
};

struct entry_store {
    entry_block *newest = nullptr;
    int used = entries_per_block;  // of the newest block; full while there is none
};

// Belongs to birthday_list and is emptied with it.
entry_store store;

birthday_entry *new_entry()
{
    if (store.used == entries_per_block) {
        auto *block = new (std::nothrow) entry_block;
        if (!block)
            fatal("Couldn't allocate memory\n");
        block->older = store.newest;
        store.newest = block;
        store.used = 0;
    }
    return &store.newest->entries[store.used++];
}

void release_entries()
{
    while (entry_block *block = store.newest) {
        store.newest = block->older;
        delete block;
    }
    store = entry_store{};
}

// The insertion point is found through an index of buckets in ring order: one
// bucket for every month before January, for each month 1 to 12 one bucket for
// its days below 1, one for each day 1 to 31 and one for its days above 31, and
// one bucket for every month after December. Every entry of a bucket is earlier
// than every entry of a later bucket. A bucket of one real day holds equal
// dates only; the others, which no reader fills, are walked.
constexpr int buckets_per_month = 33;
constexpr int bucket_count = 1 + 12 * buckets_per_month + 1;

struct date_bucket {
    birthday_entry *first = nullptr;  // in ring order
    birthday_entry *last = nullptr;
};

struct date_index {
    std::array<date_bucket, bucket_count> buckets{};
    std::array<std::uint64_t, (bucket_count + 63) / 64> filled{};  // one bit per non-empty bucket
};

// Belongs to birthday_list and is emptied with it.
date_index ring_index;

int bucket_of(std::int32_t day, std::int32_t month)
{
    if (month < 1)
        return 0;
    if (month > 12)
        return bucket_count - 1;
    const int day_slot = day < 1 ? 0 : day > 31 ? buckets_per_month - 1 : day;
    return 1 + (month - 1) * buckets_per_month + day_slot;
}

bool holds_one_date(int bucket)
{
    if (bucket == 0 || bucket == bucket_count - 1)
        return false;
    const int day_slot = (bucket - 1) % buckets_per_month;
    return day_slot != 0 && day_slot != buckets_per_month - 1;
}

// The nearest non-empty bucket before this one, or -1.
int filled_bucket_before(int bucket)
{
    for (int word = bucket / 64; word >= 0; --word) {
        std::uint64_t bits = ring_index.filled[word];
        if (word == bucket / 64)
            bits &= (std::uint64_t{1} << (bucket % 64)) - 1;
        if (bits)
            return word * 64 + 63 - std::countl_zero(bits);
    }
    return -1;
}

// The last entry earlier than (day, month), or nullptr when there is none:
// the new entry goes right after it, before every entry that is not earlier.
birthday_entry *last_earlier_entry(int bucket, std::int32_t day, std::int32_t month)
{
    const int before = filled_bucket_before(bucket);
    birthday_entry *previous = before < 0 ? nullptr : ring_index.buckets[before].last;
    const date_bucket &own = ring_index.buckets[bucket];
    if (!own.first || holds_one_date(bucket))
        return previous;
    for (birthday_entry *entry = own.first;; entry = entry->next) {
        if (compare_day_month(entry->day, entry->month, day, month) != -1)
            return previous;
        previous = entry;
        if (entry == own.last)
            return previous;
    }
}

}  // namespace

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
    birthday_entry *entry = new_entry();
    std::strncpy(entry->name, name, name_size - 1);
    entry->name[name_size - 1] = '\0';
    entry->day = day;
    entry->month = month;
    entry->year = year;
    entry->next = nullptr;

    birthday_ring &list = birthday_list;
    const int bucket = bucket_of(day, month);
    birthday_entry *previous = last_earlier_entry(bucket, day, month);
    if (list.count == 0) {
        list.head = list.tail = entry;
    } else if (!previous) {
        // A single entry has no ring yet; closing it here makes one of two.
        if (!list.head->next)
            list.head->next = entry;
        entry->next = list.head;
        list.head = entry;
        list.tail->next = entry;
    } else if (previous != list.tail) {
        entry->next = previous->next;
        previous->next = entry;
    } else {
        list.tail->next = entry;
        entry->next = list.head;
        list.tail = entry;
    }
    ++list.count;

    date_bucket &own = ring_index.buckets[bucket];
    if (!own.first) {
        own.first = own.last = entry;
        ring_index.filled[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
    } else if (!previous || bucket_of(previous->day, previous->month) != bucket) {
        own.first = entry;
    } else if (previous == own.last) {
        own.last = entry;
    }
}

void clear_birthdays()
{
    release_entries();
    birthday_ring &list = birthday_list;
    list.head = list.tail = list.cursor = nullptr;
    list.count = 0;
    ring_index = date_index{};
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
