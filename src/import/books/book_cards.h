// SPDX-License-Identifier: GPL-2.0-or-later
// The contacts of an open book one by one, each as the text of one vCard,
// streamed row by row from plain SELECTs over the book's known tables.
#pragma once

#include "import/books/sqlite_book.h"
#include "import/books/thunderbird_book.h"

#include <string>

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
    bool step();  // true when a row came
    bool next_thunderbird(std::string &card);

    const book_database &book;
    book_schema kind;
    sqlite3_stmt *statement = nullptr;
    bool row_pending = false;  // the row read last opens the next card
    bool finished = false;
    thunderbird_card fields;
    std::string problem;
};
