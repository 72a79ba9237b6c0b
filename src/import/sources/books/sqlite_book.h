// SPDX-License-Identifier: GPL-2.0-or-later
// An address book's SQLite database, opened as SQLite advises for a file from
// outside, and the kind of book its tables make it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

// The first 16 bytes of every SQLite 3 database.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

// Why a book could not be read when memory ran out, SQLite's or the program's.
constexpr const char *out_of_memory_problem = "reading it takes more memory than an address book can need";

enum class book_schema {
    none,             // a database, but no address book tarnel-import knows
    thunderbird,      // properties(card, name, value)
    evolution_local,  // folders, and folder_id with a vcard column
    evolution_cache,  // ECacheObjects with ECacheOBJ: a server's book
};

// An open database and the bound on the work a query may do in it.
class book_database {
public:
    // Opens the private copy of a book (never the user's file: SQLite writes
    // beside what it opens), read and write so that it may replay a WAL or roll
    // a hot journal back. On failure `error()` says why, without the name.
    static std::unique_ptr<book_database> open_copy(const std::string &path);
    // The bytes of a database as a database in memory: no file, no WAL (a WAL
    // database is read as if it had none).
    static std::unique_ptr<book_database> in_memory(std::string_view bytes);
    ~book_database();
    book_database(const book_database &) = delete;
    book_database &operator=(const book_database &) = delete;

    sqlite3 *handle() const
    {
        return db;
    }
    const std::string &error() const
    {
        return problem;
    }
    // The message of the last failure of a query, in words for the user.
    std::string last_error() const;

private:
    book_database() = default;
    void harden(std::uint64_t size);

    sqlite3 *db = nullptr;
    std::string problem;
    std::uint64_t steps_left = 0;  // in units of the progress handler's period
    friend int book_progress(void *);
};

// Whether the database has an ordinary table (not a view, not a virtual
// table) of that name with every one of the columns; `error` is set when its
// schema cannot be read.
bool book_has_table(const book_database &book, std::string_view table,
                    std::initializer_list<std::string_view> columns, std::string &error);

// Which book the database holds, from its tables alone; empty `error` unless
// its schema cannot be read. Sizes the page cache first: read nothing before.
book_schema schema_of_book(const book_database &book, std::string &error);
