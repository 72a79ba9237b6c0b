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

book_cards::book_cards(const book_database &book_, book_schema kind_) : book(book_), kind(kind_)
{
    const char *query = nullptr;
    switch (kind) {
    case book_schema::thunderbird:
        query = thunderbird_query(book_has_table(book, "lists", {"uid"}, problem) && !load_lists());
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
    sqlite3_finalize(card_query);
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

bool book_cards::next(std::string &card)
{
    if (kind == book_schema::thunderbird)
        return next_thunderbird(card);
    while (!finished && step(statement)) {
        const std::string_view vcard = column_text(statement, 0);
        if (is_contact_list(vcard))
            continue;
        card.assign(vcard);
        // Evolution ends its cards without a line end.
        if (!card.ends_with('\n'))
            card += "\r\n";
        return true;
    }
    finished = true;
    return false;
}

// The rows are read as they lie in the file, which is fast: Thunderbird
// writes a card's rows together. A card's _vCard row makes it whole; rows
// without one are put aside by their card, whose rows are looked up together
// at the end (an older card, or rows of a newer one that lie apart).
bool book_cards::next_thunderbird(std::string &card)
{
    while (!finished) {
        if (!row_pending && !step(statement)) {
            finished = true;
            break;
        }
        row_pending = false;
        fields.clear();
        uid.assign(column_text(statement, 0));
        do {
            if (column_text(statement, 0) != uid) {
                row_pending = true;
                break;
            }
            if (std::string *field = thunderbird_field(fields, column_text(statement, 1)))
                field->assign(column_text(statement, 2));
        } while (step(statement));
        if (!row_pending)
            finished = true;
        if (!problem.empty())
            return false;
        if (!list_uids.empty() && list_uids.count(uid))
            continue;
        if (fields.has_vcard) {
            thunderbird_vcard(fields, card);
            return true;
        }
        if (put_aside.insert(uid).second)
            without_vcard.push_back(uid);
    }
    if (!problem.empty())
        return false;
    return next_thunderbird_without_vcard(card);
}

bool book_cards::next_thunderbird_without_vcard(std::string &card)
{
    if (!card_query && looked_up < without_vcard.size() &&
        sqlite3_prepare_v2(book.handle(), thunderbird_card_query(), -1, &card_query, nullptr) != SQLITE_OK) {
        problem = book.last_error();
        return false;
    }
    while (looked_up < without_vcard.size()) {
        const std::string &lone = without_vcard[looked_up++];
        sqlite3_reset(card_query);
        sqlite3_bind_text(card_query, 1, lone.data(), static_cast<int>(lone.size()), SQLITE_STATIC);
        fields.clear();
        while (step(card_query))
            if (std::string *field = thunderbird_field(fields, column_text(card_query, 0)))
                field->assign(column_text(card_query, 1));
        if (!problem.empty())
            return false;
        // Its _vCard lay elsewhere, and the card was read with it.
        if (fields.has_vcard)
            continue;
        thunderbird_vcard(fields, card);
        return true;
    }
    return false;
}
