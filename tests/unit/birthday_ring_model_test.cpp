// SPDX-License-Identifier: GPL-2.0-or-later
// The ring against a model of the simple walk: every sequence of inserts must
// leave exactly the ring that walking from head to the first entry not earlier
// than the new one gives, whatever shortcut insert_birthday takes to get there.
#include "data/birthday_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

struct model_entry {
    std::string name;
    int day, month, year;
    bool operator==(const model_entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const model_entry &entry)
{
    return out << entry.name << ' ' << entry.day << '.' << entry.month << '.' << entry.year;
}

// The ring in order from head, as a vector.
struct walk_model {
    std::vector<model_entry> order;

    void insert(const model_entry &entry)
    {
        std::size_t at = 0;
        while (at < order.size() &&
               compare_day_month(order[at].day, order[at].month, entry.day, entry.month) == -1)
            ++at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
};

// Compares every link of the real ring with the model: count, the order of
// names, dates and years from head, tail, and how the ring closes.
testing::AssertionResult same_ring(const walk_model &model)
{
    const birthday_ring &list = birthday_list;
    const auto size = static_cast<std::int32_t>(model.order.size());
    if (list.count != size)
        return testing::AssertionFailure() << "count " << list.count << ", model " << size;
    if (size == 0) {
        if (list.head || list.tail)
            return testing::AssertionFailure() << "an empty list keeps head or tail";
        return testing::AssertionSuccess();
    }
    const birthday_entry *entry = list.head;
    for (std::int32_t i = 0; i < size; ++i) {
        if (!entry)
            return testing::AssertionFailure() << "empty next after " << i << " entries";
        const model_entry real{entry->name, entry->day, entry->month, entry->year};
        if (!(real == model.order[i]))
            return testing::AssertionFailure() << "at " << i << ": " << real << ", model " << model.order[i];
        if (i == size - 1 && entry != list.tail)
            return testing::AssertionFailure() << "the last entry from head is not tail";
        entry = entry->next;
    }
    if (size == 1 ? entry != nullptr : entry != list.head)
        return testing::AssertionFailure()
               << (size == 1 ? "a single entry has a next" : "tail->next is not head");
    return testing::AssertionSuccess();
}

class ring_model : public testing::Test {
protected:
    void SetUp() override
    {
        clear_birthdays();
    }
    void TearDown() override
    {
        clear_birthdays();
    }

    // Inserts into both and compares the whole ring after each insert.
    void insert_checked(int day, int month, int year = 1980)
    {
        const model_entry entry{std::to_string(inserted++), day, month, year};
        model.insert(entry);
        insert_birthday(entry.name.c_str(), day, month, year);
        ASSERT_TRUE(same_ring(model)) << "after inserting " << entry;
    }

    walk_model model;
    int inserted = 0;
};

TEST_F(ring_model, matches_the_walk_for_every_kind_of_sequence)
{
    struct date {
        int day, month;
    };
    struct {
        const char *what;
        std::vector<date> dates;
    } cases[] = {
        {"a single entry", {{5, 5}}},
        {"a second entry before, after and on the first one's date", {{5, 5}, {4, 5}, {6, 5}, {5, 5}}},
        {"equal dates only", {{9, 5}, {9, 5}, {9, 5}, {9, 5}}},
        {"equal dates at head, in the middle and at tail",
         {{1, 1}, {9, 5}, {31, 12}, {1, 1}, {9, 5}, {31, 12}, {1, 1}, {9, 5}, {31, 12}}},
        {"each new entry earlier than head", {{31, 12}, {30, 12}, {1, 12}, {31, 1}, {1, 1}}},
        {"each new entry later than tail", {{1, 1}, {2, 1}, {1, 2}, {30, 12}, {31, 12}}},
        {"around the end of the year", {{31, 12}, {1, 1}, {31, 12}, {1, 1}, {30, 12}, {2, 1}}},
        {"neighbouring days and months", {{1, 3}, {31, 2}, {29, 2}, {2, 3}, {31, 3}, {1, 4}, {30, 2}}},
        {"days outside 1 to 31 between real days",
         {{31, 4}, {1, 5}, {0, 5}, {32, 4}, {-3, 5}, {40, 4}, {0, 5}, {1, 5}, {33, 4}, {31, 4}}},
        {"an earlier date outside the range lies right before a real day",
         {{31, 4}, {0, 5}, {1, 5}, {-1, 5}, {1, 5}}},
        {"a later date outside the range lies right after a real day",
         {{1, 6}, {32, 5}, {31, 5}, {99, 5}, {31, 5}}},
        {"months outside 1 to 12",
         {{5, 13}, {5, 0}, {1, 1}, {31, 12}, {1, 13}, {31, 0}, {5, -1}, {5, 14}, {5, 0}}},
        {"only dates outside the range", {{0, 0}, {40, 13}, {0, 13}, {40, 0}, {0, 0}, {-7, 3}, {77, 3}}},
        {"the extremes of the numbers",
         {{INT_MIN, INT_MIN},
          {INT_MAX, INT_MAX},
          {1, 1},
          {INT_MIN, 5},
          {INT_MAX, 5},
          {INT_MAX, INT_MIN},
          {INT_MIN, INT_MAX},
          {9, 5},
          {INT_MIN, INT_MIN},
          {INT_MAX, INT_MAX}}},
        {"a real day after its month's out-of-range days are gone",
         {{0, 2}, {32, 1}, {15, 1}, {1, 2}, {31, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_birthdays();
        model = walk_model{};
        for (const date &d : c.dates) {
            insert_checked(d.day, d.month);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(ring_model, matches_the_walk_through_seeded_random_inserts_and_reloads)
{
    std::mt19937 random(20260304);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // A few popular dates make long runs of equal dates; real days, days a month
    // lacks, and numbers just outside the range fill the rest.
    const int popular[][2] = {{1, 1}, {24, 12}, {31, 12}, {29, 2}, {15, 6}};
    auto insert_random = [&] {
        const int kind = pick(0, 19);
        if (kind < 12)
            insert_checked(pick(1, 31), pick(1, 12), pick(1900, 2020));
        else if (kind < 17) {
            const auto &d = popular[pick(0, 4)];
            insert_checked(d[0], d[1], pick(1900, 2020));
        } else
            insert_checked(pick(-2, 34), pick(-1, 14), pick(1900, 2020));
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round starts from a cleared list, as a reload does.
        clear_birthdays();
        model = walk_model{};
        for (int i = 0; i < 1500; ++i) {
            insert_random();
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(ring_model, matches_the_walk_for_a_large_ring_of_real_days)
{
    // Checked once at the end: every date of the year many times over, a
    // sprinkling of dates outside the range between them.
    std::mt19937 random(4242);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int i = 0; i < 20000; ++i) {
        const bool outside = pick(0, 99) == 0;
        const int day = outside ? pick(-1, 33) : pick(1, 31);
        const int month = outside ? pick(0, 13) : pick(1, 12);
        const model_entry entry{std::to_string(i), day, month, pick(1900, 2020)};
        model.insert(entry);
        insert_birthday(entry.name.c_str(), entry.day, entry.month, entry.year);
    }
    EXPECT_TRUE(same_ring(model));
}

}  // namespace
