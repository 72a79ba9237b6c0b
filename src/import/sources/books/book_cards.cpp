// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_cards.h"

#include "import/sources/books/evolution_book.h"

#include <sqlite3.h>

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
    const char *query = nullptr;
    switch (kind) {
    case book_schema::thunderbird:
        lists_in_sql = book_has_table(book, "lists", {"uid"}, problem) && !load_lists();
        query = thunderbird_query(lists_in_sql, false);
        break;
    case book_schema::evolution_local:
        query = evolution_local_query();
        break;
    case book_schema::evolution_cache:
        query = evolution_cache_query(book_has_table(book, "ECacheObjects", {"ECacheState"}, problem));
        break;
    case book_schema::none:
        finished = true;
        return;
    }
    if (!problem.empty()) {
        finished = true;
        return;
    }
    if (sqlite3_prepare_v2(book.handle(), query, -1, &statement, nullptr) != SQLITE_OK) {
        problem = book.last_error();
        finished = true;
    }
}

// A book's lists are few: their uids are kept here and each card is looked up
// once, rather than each row in SQL. So many that they would take room are
// left to SQL.
bool book_cards::load_lists()
{
    constexpr std::size_t most_lists = 10000;
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(book.handle(), thunderbird_lists_query(), -1, &query, nullptr) != SQLITE_OK) {
        problem = book.last_error();
        return false;
    }
    bool all = true;
    while (step(query)) {
        if (list_uids.size() == most_lists) {
            all = false;
            break;
        }
        list_uids.emplace(column_text(query, 0));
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

bool book_cards::next(book_card &card)
{
    card = {};
    if (kind == book_schema::thunderbird)
        return next_thunderbird(card);
    while (!finished && step(statement)) {
        const std::string_view vcard = column_text(statement, 0);
        if (is_contact_list(vcard))
            continue;
        if (vcard.size() > limit)
            card.too_large = true;
        else
            card.text = vcard;
        return true;
    }
    finished = true;
    return false;
}

// The rows of one card as they come, one after another, from the row read
// last (`row_pending`) or the next; false at the end or on failure.
bool book_cards::next_group(sqlite3_stmt *query)
{
    // A step after the last row would run the query again.
    if (rows_done || (!row_pending && !step(query))) {
        rows_done = true;
        return false;
    }
    row_pending = false;
    fields.clear();
    uid.assign(column_text(query, 0));
    do {
        if (column_text(query, 0) != uid) {
            row_pending = true;
            break;
        }
        if (std::string *field = thunderbird_field(fields, column_text(query, 1))) {
            const std::string_view value = column_text(query, 2);
            fields.too_large = fields.too_large || value.size() > limit;
            if (!fields.too_large)
                field->assign(value);
        }
    } while (step(query));
    rows_done = !row_pending;
    return problem.empty();
}

// The rows are read as they lie in the file, which is fast: Thunderbird
// writes a card's rows together. A card's _vCard row makes it whole; cards
// without one are put aside (an older card, or rows of a newer one that lie
// apart).
// The card that the rows in `fields` make, or its mark when it is too large to make.
void book_cards::card_of_fields(book_card &card)
{
    if (fields.too_large) {
        card.too_large = true;
    } else {
        thunderbird_vcard(fields, text);
        card.text = text;
    }
}

bool book_cards::next_thunderbird(book_card &card)
{
    while (!finished) {
        if (!next_group(statement)) {
            finished = true;
            break;
        }
        finished = rows_done;
        if (!list_uids.empty() && list_uids.count(uid))
            continue;
        if (!fields.has_vcard) {
            put_aside = true;
            continue;
        }
        card_of_fields(card);
        return true;
    }
    if (!problem.empty())
        return false;
    return next_thunderbird_without_vcard(card);
}

// The cards put aside, from one more pass over all the rows in the order of
// their card, sorted: never a search of the table for each card, which
// without the index on the card is a scan of the whole table each.
bool book_cards::next_thunderbird_without_vcard(book_card &card)
{
    if (!put_aside)
        return false;
    if (!by_card) {
        if (sqlite3_prepare_v2(book.handle(), thunderbird_query(lists_in_sql, true), -1, &by_card, nullptr) !=
            SQLITE_OK) {
            problem = book.last_error();
            return false;
        }
        row_pending = false;
        rows_done = false;
    }
    while (next_group(by_card)) {
        if (!list_uids.empty() && list_uids.count(uid))
            continue;
        // A card with a _vCard was given where that row lay.
        if (fields.has_vcard)
            continue;
        card_of_fields(card);
        return true;
    }
    return false;
}
