// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_import.h"

#include "import/sources/books/book_cards.h"
#include "import/sources/books/book_copy.h"
#include "import/sources/books/sqlite_book.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool is_sqlite_file(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    char first[sqlite_header.size()];
    ssize_t got;
    do
        got = pread(fd, first, sizeof first, 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof first) &&
           std::string_view(first, sizeof first) == sqlite_header;
}

void import_book(import_run &run, const std::string &name, const book_database &book)
{
    std::string error;
    const book_schema kind = schema_of_book(book, error);
    if (!error.empty()) {
        input_failed(run, "cannot read " + name + ": " + error);
        return;
    }
    if (kind == book_schema::none) {
        input_failed(run, name + " holds no address book that tarnel-import can read");
        return;
    }
    // What the book gives before it fails to be read is no part of the import.
    const std::size_t lines_before = run.lines.size();
    const std::size_t messages_before = run.messages.size();
    const auto cards_before = run.cards;
    const auto skipped_before = run.skipped;
    const auto romanized_before = run.romanized;

    book_cards cards(book, kind);
    std::string pending;
    std::size_t taken = 0;
    import_book_cards(run, name, [&](char *buffer, std::size_t size) -> long {
        while (taken == pending.size()) {
            if (!cards.next(pending))
                return 0;
            taken = 0;
        }
        const std::size_t count = std::min(size, pending.size() - taken);
        std::memcpy(buffer, pending.data() + taken, count);
        taken += count;
        return static_cast<long>(count);
    });
    if (!cards.error().empty()) {
        run.lines.resize(lines_before);
        run.messages.resize(messages_before);
        run.cards = cards_before;
        run.skipped = skipped_before;
        run.romanized = romanized_before;
        input_failed(run, "cannot read " + name + ": " + cards.error());
    }
}

void import_book_file(import_run &run, const std::string &name, int fd)
{
    const book_copy copy(fd, name, name);
    if (!copy.error().empty()) {
        input_failed(run, copy.error());
        return;
    }
    const std::unique_ptr<book_database> book = book_database::open_copy(copy.database());
    if (!book->error().empty()) {
        input_failed(run, "cannot read " + name + ": " + book->error());
        return;
    }
    import_book(run, name, *book);
}
