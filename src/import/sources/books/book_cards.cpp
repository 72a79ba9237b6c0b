// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_cards.h"

#include "import/sources/books/evolution_book.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

std::string_view column_text(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string_view();
}

}  // namespace

book_cards::book_cards(const book_database &book_, book_schema kind_, std::size_t card_limit)
    : book(book_), kind(kind_), limit(card_limit)
{
    const char *table = nullptr, *column = nullptr;
    switch (kind) {
    case book_schema::thunderbird:
        table = "properties";
        column = "value";
        break;
    case book_schema::evolution_local:
        table = evolution_local_table;
        column = evolution_local_column;
        break;
    case book_schema::evolution_cache:
        table = evolution_cache_table;
        column = evolution_cache_column;
        break;
    case book_schema::none:
        finished = true;
        return;
    }
    row_id = row_id_name(book, table, problem);
    std::string query;
    if (problem.empty()) {
        if (kind == book_schema::thunderbird) {
            lists_in_sql = book_has_table(book, "lists", {"uid"}, problem) && !load_lists();
            query = thunderbird_query(lists_in_sql, false, row_id);
        } else if (kind == book_schema::evolution_local) {
            query = evolution_local_query(row_id);
        } else {
            query = evolution_cache_query(book_has_table(book, table, {"ECacheState"}, problem), row_id);
        }
    }
    if (!problem.empty()) {
        finished = true;
        return;
    }
    if (sqlite3_prepare_v2(book.handle(), query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        problem = book.last_error();
        finished = true;
        return;
    }
    if (kind == book_schema::thunderbird)
        sqlite3_bind_int64(statement, 1, scan_from);
    values = std::make_unique<book_values>(book, table, column, row_id);
}

// A book's lists are few: their uids are kept here and each card is looked up
// once, rather than each row in SQL. So many that they would take room are
// left to SQL.
bool book_cards::load_lists()
{
    constexpr std::size_t most_lists = 10000;
    const std::string lists_row_id = row_id_name(book, "lists", problem);
    sqlite3_stmt *query = nullptr;
    // A table of lists that gives no row ids leaves them to SQL.
    if (!problem.empty() || sqlite3_prepare_v2(book.handle(), thunderbird_lists_query(lists_row_id).c_str(),
                                               -1, &query, nullptr) != SQLITE_OK) {
        problem.clear();
        return false;
    }
    // Each uid is read by its row, once its size is known. One longer than a
    // card's that is sorted is no real list's: a card of that id is read as
    // a contact.
    book_values uids(book, "lists", "uid", lists_row_id);
    std::string list;
    bool all = true;
    while (step(query)) {
        if (list_uids.size() == most_lists) {
            all = false;
            break;
        }
        const value_fetch fetched =
            uids.fetch(sqlite3_column_int64(query, 0), true, thunderbird_longest_sorted_id, list, problem);
        if (fetched == value_fetch::failed)
            break;
        if (fetched == value_fetch::read)
            list_uids.insert(list);
    }
    sqlite3_finalize(query);
    if (!all)
        list_uids.clear();
    return all && problem.empty();
}

book_cards::~book_cards()
{
    sqlite3_finalize(statement);
    sqlite3_finalize(by_card);
}

bool book_cards::step(sqlite3_stmt *query)
{
    const int result = sqlite3_step(query);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        problem = book.last_error();
    return false;
}

bool book_cards::step_rows()
{
    unread_now.present = false;
    if (scan_ended)
        return false;
    // While the scan steps, SQLite reads no value larger than a card may be:
    // one stops it at its row, unread, and it goes on after that row.
    sqlite3 *db = book.handle();
    const int length_limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min(limit, static_cast<std::size_t>(length_limit))));
    const int result = sqlite3_step(statement);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, length_limit);
    if (result == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(statement, 1);
        scan_ended = id == INT64_MAX;
        scan_from = scan_ended ? id : id + 1;
        return true;
    }
    if (result == SQLITE_DONE)
        return false;
    const std::string why = book.last_error();
    sqlite3_reset(statement);
    if ((result & 0xFF) != SQLITE_TOOBIG) {
        problem = why;
        return false;
    }
    return mark_unread(why);
}

// The row the scan stopped at is the next one that it gives, whose card or
// name is then read by a handle, which knows its size first.
bool book_cards::mark_unread(const std::string &why)
{
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(book.handle(), thunderbird_next_row_query(row_id).c_str(), -1, &query, nullptr) !=
        SQLITE_OK) {
        problem = book.last_error();
        return false;
    }
    sqlite3_bind_int64(query, 1, scan_from);
    const bool found = step(query);
    const std::int64_t id = found ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_finalize(query);
    if (!found) {
        problem = problem.empty() ? why : problem;
        return false;
    }
    if (!cards_by_row) {
        cards_by_row = std::make_unique<book_values>(book, "properties", "card", row_id);
        names_by_row = std::make_unique<book_values>(book, "properties", "name", row_id);
    }
    const value_fetch card = cards_by_row->fetch(id, true, limit, unread_now.card, problem);
    std::string name;
    const value_fetch name_fetched =
        card == value_fetch::read ? names_by_row->fetch(id, true, limit, name, problem) : value_fetch::read;
    if (card == value_fetch::failed || name_fetched == value_fetch::failed)
        return false;
    if (card == value_fetch::read && name_fetched == value_fetch::read) {
        // Too large is something else: the book fails as it would have.
        problem = why;
        return false;
    }
    unread_now.present = true;
    unread_now.card_too_large = card == value_fetch::too_large;
    unread_now.id = id;
    unread.push_back(id);
    scan_ended = id == INT64_MAX;
    scan_from = scan_ended ? id : id + 1;
    sqlite3_bind_int64(statement, 1, scan_from);
    return true;
}

// Whether the card being read is of an id that the second pass sorts: one
// no longer than thunderbird_longest_sorted_id bytes as the book stores it
// (UTF-16 takes at most twice the bytes of UTF-8). A number takes a few.
bool book_cards::sorted_card()
{
    if (uid.size() <= thunderbird_longest_sorted_id / 2)
        return true;
    sqlite3_blob *blob = nullptr;
    const int opened = sqlite3_blob_open(book.handle(), "main", "properties", "card", uid_row, 0, &blob);
    const bool sorted = opened != SQLITE_OK ||
                        static_cast<std::size_t>(sqlite3_blob_bytes(blob)) <= thunderbird_longest_sorted_id;
    if (opened != SQLITE_OK && (opened & 0xFF) != SQLITE_ERROR)
        problem = book.last_error();
    sqlite3_blob_close(blob);
    return sorted;
}

bool book_cards::advance(sqlite3_stmt *query)
{
    return query == statement ? step_rows() : step(query);
}

std::string_view book_cards::row_card(sqlite3_stmt *query) const
{
    if (!unread_now.present)
        return column_text(query, 0);
    return unread_now.card_too_large ? std::string_view() : std::string_view(unread_now.card);
}

bool book_cards::next(book_card &card)
{
    card = {};
    if (kind == book_schema::thunderbird)
        return next_thunderbird(card);
    while (!finished && step(statement)) {
        const value_fetch fetched =
            values->fetch(sqlite3_column_int64(statement, 0), true, limit, text, problem);
        if (fetched == value_fetch::failed)
            break;
        if (fetched == value_fetch::too_large) {
            card.too_large = true;
            return true;
        }
        if (is_contact_list(text))
            continue;
        card.text = text;
        return true;
    }
    finished = true;
    return false;
}

// The rows of one card as they come, one after another, from the row read
// last (`row_pending`) or the next; false at the end or on failure. Of each
// property that tells the name or the birthday, the last row is kept.
bool book_cards::next_group(sqlite3_stmt *query)
{
    // A step after the last row would run the query again.
    if (rows_done || (!row_pending && !advance(query))) {
        rows_done = true;
        return false;
    }
    row_pending = false;
    fields.clear();
    in_list = false;
    uid.assign(row_card(query));
    uid_too_large = unread_now.present && unread_now.card_too_large;
    uid_row = unread_now.present ? unread_now.id : sqlite3_column_int64(query, 1);
    do {
        if (unread_now.present && unread_now.card_too_large) {
            // Cards too large to read are told apart by handles.
            const bool same =
                uid_too_large && (unread_now.id == uid_row ||
                                  same_values(book, "properties", "card", uid_row, unread_now.id, problem));
            if (!problem.empty())
                return false;
            if (!same) {
                row_pending = true;
                break;
            }
            continue;
        }
        if (uid_too_large || row_card(query) != uid) {
            row_pending = true;
            break;
        }
        // A name that long is none of the properties that a card is made of.
        if (unread_now.present)
            continue;
        if (query == statement && lists_in_sql && sqlite3_column_int(query, 3) != 0)
            in_list = true;
        thunderbird_property property = thunderbird_property::other;
        bool textual = true;
        if (query != by_card) {
            property = thunderbird_property_named(column_text(query, 2));
        } else if (const int number = sqlite3_column_int(query, 2);
                   number > 0 && number < static_cast<int>(thunderbird_properties)) {
            property = static_cast<thunderbird_property>(number);
            textual = sqlite3_column_int(query, 3) != 0;
        }
        if (property == thunderbird_property::other)
            continue;
        fields.rows[static_cast<std::size_t>(property)] = {true, textual, sqlite3_column_int64(query, 1)};
        fields.has_vcard = fields.has_vcard || property == thunderbird_property::vcard;
    } while (advance(query));
    rows_done = !row_pending;
    return problem.empty();
}

// The card that the rows in `fields` make, or its mark when a value it is
// made of is too large to read: its _vCard alone, or else its older
// properties.
bool book_cards::card_of_fields(book_card &card)
{
    using property = thunderbird_property;
    const std::initializer_list<property> vcard = {property::vcard};
    const std::initializer_list<property> older = {property::display_name, property::first_name,
                                                   property::last_name,    property::birth_year,
                                                   property::birth_month,  property::birth_day};
    for (const property p : fields.has_vcard ? vcard : older) {
        const thunderbird_row &row = fields.rows[static_cast<std::size_t>(p)];
        if (!row.present)
            continue;
        switch (values->fetch(row.id, row.textual, limit, *thunderbird_field(fields, p), problem)) {
        case value_fetch::failed:
            return false;
        case value_fetch::too_large:
            card.too_large = true;
            return true;
        case value_fetch::read:
            break;
        }
    }
    thunderbird_vcard(fields, text);
    card.text = text;
    return true;
}

// The rows are read as they lie in the file, which is fast: Thunderbird
// writes a card's rows together. A card's _vCard row makes it whole; cards
// without one are put aside (an older card, or rows of a newer one that lie
// apart: Thunderbird adds the rows of an edited card at the table's end).
// The uids of the cards put aside, while they are few enough to name in
// the query.
void book_cards::note_aside()
{
    if (many_aside || std::find(aside.begin(), aside.end(), uid) != aside.end())
        return;
    many_aside = aside.size() == most_named;
    if (many_aside)
        aside.clear();
    else
        aside.push_back(uid);
}

bool book_cards::next_thunderbird(book_card &card)
{
    while (!finished) {
        if (!next_group(statement)) {
            finished = true;
            break;
        }
        finished = rows_done;
        if (in_list || (!uid_too_large && !list_uids.empty() && list_uids.count(uid)))
            continue;
        if (uid_too_large) {
            card.too_large = true;
            return true;
        }
        const bool sorted = fields.has_vcard || sorted_card();
        if (!problem.empty()) {
            finished = true;
            return false;
        }
        if (!fields.has_vcard && sorted) {
            put_aside = true;
            note_aside();
            continue;
        }
        // A card of an id too long to sort is read from its rows that lie
        // together.
        if (card_of_fields(card))
            return true;
        finished = true;
        return false;
    }
    if (!problem.empty())
        return false;
    return next_thunderbird_without_vcard(card);
}

// The cards put aside, from one more pass over all the rows in the order of
// their card, sorted: never a search of the table for each card, which
// without the index on the card is a scan of the whole table each. What is
// sorted is row ids and the numbers of properties; the values are read
// after, of the cards that need them.
bool book_cards::next_thunderbird_without_vcard(book_card &card)
{
    if (!put_aside)
        return false;
    if (!by_card) {
        const int named = static_cast<int>(aside.size());
        if (sqlite3_prepare_v2(book.handle(),
                               thunderbird_query(lists_in_sql, true, row_id, named, unread).c_str(), -1,
                               &by_card, nullptr) != SQLITE_OK) {
            problem = book.last_error();
            return false;
        }
        for (int i = 0; i < named; ++i) {
            const std::string &name = aside[static_cast<std::size_t>(i)];
            sqlite3_bind_text(by_card, i + 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        }
        row_pending = false;
        rows_done = false;
        unread_now.present = false;
    }
    while (next_group(by_card)) {
        if (!list_uids.empty() && list_uids.count(uid))
            continue;
        // A card with a _vCard was given where that row lay.
        if (fields.has_vcard)
            continue;
        // The values are read after the sort, in the order of the cards,
        // which is no order of the file: more pages kept (8 MB, still a
        // bound) are fewer read again. Only a speed: a failure is no matter.
        if (!cache_widened)
            sqlite3_exec(book.handle(), "PRAGMA cache_size=-8000", nullptr, nullptr, nullptr);
        cache_widened = true;
        return card_of_fields(card);
    }
    return false;
}
