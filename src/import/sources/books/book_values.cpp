// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_values.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>

// Reads the values of one column by row id, through SQLite's blob handles where they can open the
// value and by SQL where they cannot. The name found by row_id_name goes into the constructor and
// from there into the query of fetch_by_sql. Within a book_values, fetch chooses the way for each
// row, and both the handle and the prepared statement are kept from one call to the next.
// same_values stands apart, with two handles of its own.
std::string row_id_name(const book_database &book, const std::string &table, std::string &error)
{
    // A column of one of these names hides the row id behind it: with a column called rowid,
    // _rowid_ is tried next.
    for (const char *name : {"rowid", "_rowid_", "oid"}) {
        const bool taken = book_has_table(book, table, {name}, error);
        if (!error.empty())
            return {};
        if (!taken)
            return name;
    }
    error = "its table " + table + " has no row ids";
    return {};
}

bool same_values(const book_database &book, const std::string &table, const std::string &column,
                 std::int64_t first, std::int64_t second, std::string &error)
{
    sqlite3_blob *a = nullptr, *b = nullptr;
    const auto open = [&](std::int64_t row, sqlite3_blob *&blob) {
        const int opened =
            sqlite3_blob_open(book.handle(), "main", table.c_str(), column.c_str(), row, 0, &blob);
        // The low byte is the primary code of an extended one. SQLITE_ERROR is what a value no
        // handle opens gives, such as a number or NULL: no error is set, and the values count as
        // different.
        if (opened != SQLITE_OK && (opened & 0xFF) != SQLITE_ERROR)
            error = book.last_error();
        return opened == SQLITE_OK;
    };
    // The order matters: sizes are asked only of two open handles, and values of unequal size are
    // told apart without reading them.
    bool same = open(first, a) && open(second, b) && sqlite3_blob_bytes(a) == sqlite3_blob_bytes(b);
    const int size = same ? sqlite3_blob_bytes(a) : 0;
    // One buffer, half for each value: 32 KiB pieces, so 70000 bytes are compared as 32768, 32768
    // and 4464.
    std::string pieces(std::size_t(64) << 10, '\0');
    const int piece = static_cast<int>(pieces.size() / 2);
    char *mine = pieces.data(), *theirs = pieces.data() + piece;
    for (int at = 0; same && at < size; at += piece) {
        const int bytes = std::min(piece, size - at);
        if (sqlite3_blob_read(a, mine, bytes, at) != SQLITE_OK ||
            sqlite3_blob_read(b, theirs, bytes, at) != SQLITE_OK) {
            error = book.last_error();
            same = false;
        } else {
            same = std::memcmp(mine, theirs, static_cast<std::size_t>(bytes)) == 0;
        }
    }
    // Closing a null handle does nothing, so this holds whichever open failed.
    sqlite3_blob_close(a);
    sqlite3_blob_close(b);
    return same && error.empty();
}

book_values::book_values(const book_database &book_, const std::string &table_, const std::string &column_,
                         const std::string &row_id_)
    : book(book_), table(table_), column(column_), row_id(row_id_)
{
    // SQLite answers UTF-8, UTF-16le or UTF-16be; for the last two, fetch leaves the reading to
    // SQL, which converts the text.
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(book.handle(), "PRAGMA encoding", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
        utf8 = name && std::string_view(name) == "UTF-8";
    }
    sqlite3_finalize(query);
}

// Both are tied to the book's connection, held by reference: the book must outlive this object.
// Either may still be null, which SQLite accepts.
book_values::~book_values()
{
    sqlite3_blob_close(blob);
    sqlite3_finalize(by_row);
}

value_fetch book_values::fetch(std::int64_t row, bool textual, std::size_t limit, std::string &value,
                               std::string &error)
{
    if (!textual)
        return fetch_by_sql(row, limit, value, error);
    // A handle moves from row to row; it reads the value's size from the
    // row's header, and then only as many bytes as it is asked for.
    const int opened =
        blob ? sqlite3_blob_reopen(blob, row)
             : sqlite3_blob_open(book.handle(), "main", table.c_str(), column.c_str(), row, 0, &blob);
    if (opened != SQLITE_OK) {
        // Copied before the close, since a later call on the connection may replace its message.
        const std::string why = book.last_error();
        // A handle that failed takes no other row.
        sqlite3_blob_close(blob);
        blob = nullptr;
        if ((opened & 0xFF) != SQLITE_ERROR) {
            error = why;
            return value_fetch::failed;
        }
        // A value that no handle opens (of a generated column, say) is read
        // by SQL, which knows its size once it has read it.
        return fetch_by_sql(row, limit, value, error);
    }
    const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    // With a limit of 100, 202 stored bytes are refused, as they make at least 101 in UTF-8; 201
    // go on to SQL, which checks the converted size.
    if (!utf8) {
        // UTF-16 text takes at most twice the bytes of the same in UTF-8.
        if (size / 2 > limit)
            return value_fetch::too_large;
        return fetch_by_sql(row, limit, value, error);
    }
    if (size > limit)
        return value_fetch::too_large;
    value.resize(size);
    // An empty value needs no read: the resize has already emptied the string.
    if (size != 0 && sqlite3_blob_read(blob, value.data(), static_cast<int>(size), 0) != SQLITE_OK) {
        error = book.last_error();
        return value_fetch::failed;
    }
    return value_fetch::read;
}

value_fetch book_values::fetch_by_sql(std::int64_t row, std::size_t limit, std::string &value,
                                      std::string &error)
{
    // Prepared at the first need and used again for later rows. A column or table name cannot be a
    // bound parameter, so the names are part of the text; only the row id is bound.
    if (!by_row) {
        const std::string sql = "SELECT " + column + " FROM " + table + " WHERE " + row_id + " = ?1";
        if (sqlite3_prepare_v2(book.handle(), sql.c_str(), -1, &by_row, nullptr) != SQLITE_OK) {
            error = book.last_error();
            return value_fetch::failed;
        }
    }
    sqlite3_bind_int64(by_row, 1, row);
    value_fetch outcome = value_fetch::read;
    value.clear();
    const int result = sqlite3_step(by_row);
    if (result == SQLITE_ROW) {
        // The type is asked first, as it is undefined once the value is converted; the size comes
        // after the text, and so counts UTF-8 bytes.
        const bool null = sqlite3_column_type(by_row, 0) == SQLITE_NULL;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(by_row, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(by_row, 0));
        if (!text && !null) {
            error = out_of_memory_problem;
            outcome = value_fetch::failed;
        } else if (size > limit) {
            outcome = value_fetch::too_large;
        } else if (text) {
            // The size is passed because the value may hold NUL bytes. NULL comes to no branch
            // here and leaves the value empty, as read.
            value.assign(text, size);
        }
    } else if ((result & 0xFF) == SQLITE_TOOBIG) {
        // Larger than SQLite reads a value at all.
        outcome = value_fetch::too_large;
    } else if (result != SQLITE_DONE) {
        error = book.last_error();
        outcome = value_fetch::failed;
    }
    // Without the reset the next bind would be refused, and the statement would keep its read of
    // the database open.
    sqlite3_reset(by_row);
    return outcome;
}
