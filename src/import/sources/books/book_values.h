// SPDX-License-Identifier: GPL-2.0-or-later
// The values of one column of a book's table, fetched one by one by their
// row id, each one's size known before a byte of it is read: a value larger
// than a card may be is never copied, not even by SQLite, whatever its size.
#pragma once

#include "import/sources/books/sqlite_book.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3_blob;
struct sqlite3_stmt;

// The name by which a query reaches the row ids of the table: one of
// SQLite's three that the table has not taken for a column of its own.
// Empty, and `error` set, when it has taken all three or its columns cannot
// be read.
std::string row_id_name(const book_database &book, const std::string &table, std::string &error);

// Whether the values of two rows of a column are the same bytes, read a
// piece at a time by handles, whatever their size. False, and `error` set,
// when the book cannot be read; values that no handle opens are taken as
// different.
bool same_values(const book_database &book, const std::string &table, const std::string &column,
                 std::int64_t first, std::int64_t second, std::string &error);

enum class value_fetch {
    read,       // the value is in `value`
    too_large,  // larger than a card may be: not read
    failed,     // the book cannot be read: `error` says why
};

class book_values {
public:
    // The column `column` of `table`, whose rows are reached by `row_id`.
    book_values(const book_database &book, const std::string &table, const std::string &column,
                const std::string &row_id);
    ~book_values();
    book_values(const book_values &) = delete;
    book_values &operator=(const book_values &) = delete;

    // The value of a row, read when it is no larger than `limit` bytes.
    // `textual`: it may be text or a blob, as typeof() tells, and so of any
    // size: a handle reads it. Numbers and NULL are small, and read by SQL.
    value_fetch fetch(std::int64_t row, bool textual, std::size_t limit, std::string &value,
                      std::string &error);

private:
    value_fetch fetch_by_sql(std::int64_t row, std::size_t limit, std::string &value, std::string &error);

    const book_database &book;
    std::string table, column, row_id;
    bool utf8 = true;  // a blob handle reads the bytes as stored: UTF-16 text is read by SQL
    sqlite3_blob *blob = nullptr;
    sqlite3_stmt *by_row = nullptr;
};
