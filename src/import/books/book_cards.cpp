// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/books/book_cards.h"

#include "import/books/evolution_book.h"

#include <sqlite3.h>

namespace {

// The view points into SQLite's own buffer and holds only until the statement is stepped or
// finalized. A NULL column gives an empty view.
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
        query = thunderbird_query(book_has_table(book, "lists", {"uid"}, problem));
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
    // The table checks above report their failure through `problem`, so no query is prepared after
    // one.
    if (!problem.empty()) {
        finished = true;
        return;
    }
    if (sqlite3_prepare_v2(book.handle(), query, -1, &statement, nullptr) != SQLITE_OK) {
        problem = book.last_error();
        finished = true;
    }
}

book_cards::~book_cards()
{
    // The statement is still null when the constructor stopped early; finalizing null does
    // nothing.
    sqlite3_finalize(statement);
}

bool book_cards::step()
{
    // Once finished, the statement must not be stepped again: SQLite could reset it and deliver
    // the rows from the start.
    if (finished)
        return false;
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW)
        return true;
    // The end and an error both return false; only a filled `problem` tells them apart.
    if (result != SQLITE_DONE)
        problem = book.last_error();
    finished = true;
    return false;
}

bool book_cards::next(std::string &card)
{
    if (kind == book_schema::thunderbird)
        return next_thunderbird(card);
    while (step()) {
        const std::string_view vcard = column_text(statement, 0);
        if (is_contact_list(vcard))
            continue;
        card.assign(vcard);
        // Evolution ends its cards without a line end.
        if (!card.ends_with('\n'))
            card += "\r\n";
        return true;
    }
    return false;
}

// A card's rows come together, in the order of their card's uid; the first
// row of the next card is kept for it.
bool book_cards::next_thunderbird(std::string &card)
{
    // For rows A, A, B the first call reads both A rows, meets B and sets `row_pending`. The
    // second call starts with B without stepping, and the third finds the statement finished.
    if (!row_pending && !step())
        return false;
    row_pending = false;
    fields = {};
    // A copy, because the loop's next step invalidates the column's text.
    const std::string uid(column_text(statement, 0));
    do {
        if (column_text(statement, 0) != uid) {
            row_pending = true;
            break;
        }
        add_thunderbird_property(fields, column_text(statement, 1), column_text(statement, 2));
    } while (step());
    // An error in the middle of a card drops the card, as some of its properties may not have been
    // read.
    if (!problem.empty())
        return false;
    card = thunderbird_vcard(fields);
    return true;
}
