// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/sqlite_book.h"

#include <sqlite3.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// SQLite's own memory, all connections together: far more than a book of a
// hundred thousand cards needs, far less than a crafted file could ask for.
constexpr sqlite3_int64 heap_limit = sqlite3_int64(256) << 20;
// The progress handler runs every this many virtual machine steps.
constexpr int progress_period = 10000;

// SQLite's message on one line and not too long: it may quote the file's own
// schema, whose names hold anything.
std::string message_of(sqlite3 *db)
{
    const char *text = db ? sqlite3_errmsg(db) : "out of memory";
    std::string message;
    for (const char *c = text; *c && message.size() < 200; ++c)
        message += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
    if (*text && std::strlen(text) > message.size())
        message += "...";
    return message;
}

// Sets a configuration switch; false when SQLite refuses it.
bool configure(sqlite3 *db, int option, int value)
{
    int now = -1;
    return sqlite3_db_config(db, option, value, &now) == SQLITE_OK && now == value;
}

}  // namespace

// Stops a query that has done more work than the database's size can explain.
int book_progress(void *context)
{
    auto *book = static_cast<book_database *>(context);
    if (book->steps_left == 0)
        return 1;
    --book->steps_left;
    return 0;
}

std::unique_ptr<book_database> book_database::open_copy(const std::string &path)
{
    std::unique_ptr<book_database> book(new book_database);
    sqlite3_hard_heap_limit64(heap_limit);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(path.c_str(), &book->db, flags, nullptr) != SQLITE_OK) {
        book->problem = message_of(book->db);
        return book;
    }
    // The files as copied: the database and any WAL or journal beside it.
    std::uint64_t size = 0;
    for (const char *suffix : {"", "-wal", "-journal"})
        if (struct stat status; stat((path + suffix).c_str(), &status) == 0)
            size += static_cast<std::uint64_t>(status.st_size);
    book->harden(size);
    // The copy is this process's alone: no -shm file, and no other reader to wait for.
    if (book->problem.empty() &&
        sqlite3_exec(book->db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        book->problem = message_of(book->db);
    return book;
}

std::unique_ptr<book_database> book_database::in_memory(std::string_view bytes)
{
    std::unique_ptr<book_database> book(new book_database);
    sqlite3_hard_heap_limit64(heap_limit);
    if (sqlite3_open_v2(":memory:", &book->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        book->problem = message_of(book->db);
        return book;
    }
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(bytes.size() ? bytes.size() : 1));
    if (!copy) {
        book->problem = "out of memory";
        return book;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    // Memory holds no WAL: a WAL database reads as a rollback one.
    if (bytes.size() >= 20 && copy[18] == 2 && copy[19] == 2)
        copy[18] = copy[19] = 1;
    const int result =
        sqlite3_deserialize(book->db, "main", copy, static_cast<sqlite3_int64>(bytes.size()),
                            static_cast<sqlite3_int64>(bytes.size()), SQLITE_DESERIALIZE_FREEONCLOSE);
    if (result != SQLITE_OK) {
        book->problem = message_of(book->db);
        return book;
    }
    book->harden(bytes.size());
    return book;
}

book_database::~book_database()
{
    sqlite3_close_v2(db);
}

// What SQLite advises for a database from outside: no code of the file's
// (triggers, views, functions in its schema), no extensions, no writes
// through SQL, limits on what a statement may build, and checks of every
// page read. The steps a query may take grow with the file.
void book_database::harden(std::uint64_t size)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_enable_load_extension(db, 0);
    const bool configured =
        configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1) && configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0) &&
        configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0) &&
        configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0) && configure(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0) &&
        configure(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1) && configure(db, SQLITE_DBCONFIG_DQS_DML, 0) &&
        configure(db, SQLITE_DBCONFIG_DQS_DDL, 0);
    if (!configured) {
        problem = "SQLite refuses its safe settings";
        return;
    }
    // A value may be larger than a card may be, so that the card reader tells of it.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 128 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 4);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 25000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    // A scan takes some dozens of steps per row, and a row takes some bytes.
    steps_left = (size / 16 + 1000) * 1000 / progress_period + 1000;
    sqlite3_progress_handler(db, progress_period, book_progress, this);
    // A sort (older Thunderbird cards, by card) stays in memory, within the
    // heap limit: no file of SQLite's own beside the copy.
    const char *pragmas = "PRAGMA trusted_schema=OFF;"
                          "PRAGMA cell_size_check=ON;"
                          "PRAGMA mmap_size=0;"
                          "PRAGMA temp_store=MEMORY;"
                          "PRAGMA query_only=ON;";
    if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK)
        problem = message_of(db);
}

std::string book_database::last_error() const
{
    switch (sqlite3_errcode(db)) {
    case SQLITE_INTERRUPT:
        return "reading it takes more work than a book of its size can need";
    case SQLITE_NOMEM:
        return out_of_memory_problem;
    default:
        return message_of(db);
    }
}

namespace {

// Runs a query with one or two text parameters and tells whether it gives a row.
bool gives_a_row(sqlite3 *db, const char *sql, std::string_view first, std::string_view second,
                 std::string &error)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error = message_of(db);
        return false;
    }
    sqlite3_bind_text(statement, 1, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
    if (sqlite3_bind_parameter_count(statement) > 1)
        sqlite3_bind_text(statement, 2, second.data(), static_cast<int>(second.size()), SQLITE_STATIC);
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        error = message_of(db);
    sqlite3_finalize(statement);
    return result == SQLITE_ROW;
}

// An ordinary table (not a view, not a virtual table) with every one of the columns.
bool has_table(sqlite3 *db, std::string_view table, std::initializer_list<std::string_view> columns,
               std::string &error)
{
    // A view or a virtual table has no pages of its own (its rootpage is 0),
    // whatever its SQL says, and no name may stand for one.
    const char *table_sql =
        "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE AND rootpage > 0 "
        "AND NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') "
        "AND name = ?1 COLLATE NOCASE AND NOT rootpage > 0)";
    if (!gives_a_row(db, table_sql, table, {}, error))
        return false;
    const char *column_sql = "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE";
    for (std::string_view column : columns)
        if (!gives_a_row(db, column_sql, table, column, error))
            return false;
    return true;
}

}  // namespace

bool book_has_table(const book_database &book, std::string_view table,
                    std::initializer_list<std::string_view> columns, std::string &error)
{
    return has_table(book.handle(), table, columns, error);
}

book_schema schema_of_book(const book_database &book, std::string &error)
{
    sqlite3 *db = book.handle();
    error.clear();
    // The page cache is ours to size: the file's header may ask for any
    // number of pages, and SQLite would keep that many. Set once the schema
    // is read, which a failure here tells of.
    if (sqlite3_exec(db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = book.last_error();
        return book_schema::none;
    }
    if (has_table(db, "properties", {"card", "name", "value"}, error))
        return book_schema::thunderbird;
    if (error.empty() && has_table(db, "folders", {}, error) && has_table(db, "folder_id", {"vcard"}, error))
        return book_schema::evolution_local;
    if (error.empty() && has_table(db, "ECacheObjects", {"ECacheOBJ"}, error))
        return book_schema::evolution_cache;
    return book_schema::none;
}
