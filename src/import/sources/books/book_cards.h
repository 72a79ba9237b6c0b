// SPDX-License-Identifier: GPL-2.0-or-later
// The contacts of an open book one by one, each as the text of its one vCard,
// streamed row by row from plain SELECTs over the book's known tables. The
// queries give row ids; each value is then read by its row, once its size
// is known to be a card's.
#pragma once

#include "import/sources/books/book_values.h"
#include "import/sources/books/sqlite_book.h"
#include "import/sources/books/thunderbird_book.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

// One contact as its book holds it.
struct book_card {
    std::string_view text;  // its vCard, valid until the next card is read
    // A value of it, or its id, is larger than a card may be: not read,
    // `text` is empty.
    bool too_large = false;
};

class book_cards {
public:
    // A value larger than `card_limit` bytes is never copied.
    book_cards(const book_database &book, book_schema kind, std::size_t card_limit);
    ~book_cards();
    book_cards(const book_cards &) = delete;
    book_cards &operator=(const book_cards &) = delete;

    // The next contact; lists are left out. False at the end, or when the
    // book cannot be read: then `error()` says why.
    bool next(book_card &card);
    const std::string &error() const
    {
        return problem;
    }

private:
    bool step(sqlite3_stmt *query);     // true when a row came; false at the end or on failure
    bool step_rows();                   // the first pass's: a row, or one left unread
    bool advance(sqlite3_stmt *query);  // step_rows() for the first pass, step() for the second
    bool mark_unread(const std::string &why);
    std::string_view row_card(sqlite3_stmt *query) const;
    bool sorted_card();
    bool next_group(sqlite3_stmt *query);  // the rows of the next card into `fields`
    bool next_thunderbird(book_card &card);
    bool next_thunderbird_without_vcard(book_card &card);
    bool card_of_fields(book_card &card);  // false when the book cannot be read
    void note_aside();
    bool load_lists();  // false when the lists are left to SQL

    const book_database &book;
    book_schema kind;
    std::size_t limit;
    sqlite3_stmt *statement = nullptr;
    std::string row_id;  // the name by which the queries reach the row ids
    std::unique_ptr<book_values> values;
    bool row_pending = false;  // the row read last opens the next card
    bool rows_done = false;    // the query being read has given its last row
    bool finished = false;
    thunderbird_card fields;
    std::string uid;             // of the card being read
    bool uid_too_large = false;  // and so unread: the card's first row then stands for it
    std::int64_t uid_row = 0;
    bool in_list = false;  // the card is a list's, as SQL tells when it keeps the lists
    // The first pass reads no card nor name larger than a card may be: it
    // stops at that row, which is marked here, and goes on after it. The rows
    // of a card too large to read make one card too large where they lie
    // together; a name too large is of no property a card is made of. Every
    // such row is left out of the second pass.
    struct unread_row {
        bool present = false;
        bool card_too_large = false;  // else its name is, and `card` is its card
        std::int64_t id = 0;
        std::string card;
    } unread_now;
    std::vector<std::int64_t> unread;
    std::int64_t scan_from = INT64_MIN;  // the row id the first pass goes on from
    bool scan_ended = false;             // it has passed the largest row id
    std::unique_ptr<book_values> cards_by_row, names_by_row;
    std::string text;  // the vCard given last
    // Thunderbird: rows came together that had no _vCard, so there are
    // cards to read at the end, in one pass over the rows in the order of
    // their card (a sort of row ids, not of values).
    bool put_aside = false;
    // Their uids while there are few: a pass over the rows of those cards
    // alone is cheaper than telling every card that has a _vCard. As many as
    // SQLite takes parameters.
    static constexpr std::size_t most_named = 10;
    std::vector<std::string> aside;
    bool many_aside = false;
    bool lists_in_sql = false;
    sqlite3_stmt *by_card = nullptr;
    bool cache_widened = false;       // for the values read after the sort
    std::set<std::string> list_uids;  // Thunderbird: the lists, which are no contacts
    std::string problem;
};
