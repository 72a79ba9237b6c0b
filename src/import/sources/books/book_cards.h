// SPDX-License-Identifier: GPL-2.0-or-later
// The contacts of an open book one by one, each as the text of one vCard,
// streamed row by row from plain SELECTs over the book's known tables.
#pragma once

#include "import/sources/books/sqlite_book.h"
#include "import/sources/books/thunderbird_book.h"

#include <set>
#include <string>
#include <vector>

struct sqlite3_stmt;

class book_cards {
public:
    book_cards(const book_database &book, book_schema kind);
    ~book_cards();
    book_cards(const book_cards &) = delete;
    book_cards &operator=(const book_cards &) = delete;

    // The next contact's vCard, ending with a line end; lists are left out.
    // False at the end, or when the book cannot be read: then `error()` says why.
    bool next(std::string &card);
    const std::string &error() const
    {
        return problem;
    }

private:
    bool step(sqlite3_stmt *query);  // true when a row came; false at the end or on failure
    bool next_thunderbird(std::string &card);
    bool next_thunderbird_without_vcard(std::string &card);
    bool load_lists();  // false when the lists are left to SQL

    const book_database &book;
    book_schema kind;
    sqlite3_stmt *statement = nullptr;
    bool row_pending = false;  // the row read last opens the next card
    bool finished = false;
    thunderbird_card fields;
    std::string uid;  // of the card being read
    // Thunderbird: the cards whose rows, where they came together, had no
    // _vCard, looked up whole once every row has been read.
    std::vector<std::string> without_vcard;
    std::set<std::string> put_aside;
    std::size_t looked_up = 0;
    sqlite3_stmt *card_query = nullptr;
    std::set<std::string> list_uids;  // Thunderbird: the lists, which are no contacts
    std::string problem;
};
