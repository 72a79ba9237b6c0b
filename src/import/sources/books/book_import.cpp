// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_import.h"

#include "import/sources/books/book_cards.h"
#include "import/sources/books/book_copy.h"
#include "import/sources/books/sqlite_book.h"

#include <cerrno>
#include <cstring>
#include <new>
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

    try {
        book_cards cards(book, kind, run.card_limit);
        book_card card;
        while (cards.next(card)) {
            if (card.too_large)
                skip_large_book_card(run, name);
            else
                import_book_card(run, name, card.text);
        }
        error = cards.error();
    } catch (const std::bad_alloc &) {
        // As SQLite says when its own memory runs out: the book fails, the run goes on.
        error = out_of_memory_problem;
    }
    if (!error.empty()) {
        run.lines.resize(lines_before);
        run.messages.resize(messages_before);
        run.cards = cards_before;
        run.skipped = skipped_before;
        run.romanized = romanized_before;
        input_failed(run, "cannot read " + name + ": " + error);
    }
}

void import_book_file(import_run &run, const std::string &name, int fd)
{
    // Whatever ends the reading, the copy goes with this frame.
    try {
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
    } catch (const std::bad_alloc &) {
        input_failed(run, "cannot read " + name + ": " + out_of_memory_problem);
    } catch (...) {
        throw;  // unwound to here, the copy is gone before the program ends
    }
}
