// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_import.h"

#include "import/sources/books/book_cards.h"
#include "import/sources/books/book_copy.h"
#include "import/sources/books/sqlite_book.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

namespace {

// The book's cards as they come, handed a batch at a time from the thread
// that reads the book's rows to the one that reads the cards' texts: the two
// take about as long, and go on side by side. A batch holds a few cards, or
// one larger card alone, so that a handful of cards are in hand at most.
struct given_card {
    bool too_large = false;
    std::string text;
};

struct card_batch {
    std::vector<given_card> cards;
    std::size_t count = 0;
};

constexpr std::size_t batch_cards = 64;
constexpr std::size_t batch_bytes = std::size_t(64) << 10;
// A card larger than this is a batch of its own, always the first of its
// batch: only there may a card's room stay larger, up to kept_room.
constexpr std::size_t large_card = std::size_t(16) << 10;
constexpr std::size_t kept_room = std::size_t(1) << 20;

struct card_handover {
    std::mutex mutex;
    std::condition_variable changed;
    card_batch given;  // while `ready`, for the importer to take
    bool ready = false;
    bool last = false;          // the batch given is the book's last
    bool stopped = false;       // the importer takes no more
    std::string error;          // why the book could not be read, with the last batch
    std::exception_ptr thrown;  // what the reading thread threw, with the last batch
};

// Gives `batch` and takes back the one given before it, once taken; false
// when the importer takes no more.
bool hand_over(card_handover &handover, card_batch &batch, bool last)
{
    std::unique_lock lock(handover.mutex);
    handover.changed.wait(lock, [&] { return !handover.ready || handover.stopped; });
    if (handover.stopped)
        return false;
    std::swap(handover.given, batch);
    handover.ready = true;
    handover.last = last;
    handover.changed.notify_all();
    return true;
}

// The reading thread: every card of the book, then why it ended.
void read_cards(card_handover &handover, const book_database &book, book_schema kind, std::size_t limit)
{
    card_batch batch;
    std::string error;
    std::exception_ptr thrown;
    try {
        book_cards cards(book, kind, limit);
        book_card card;
        std::size_t bytes = 0;
        while (cards.next(card)) {
            const std::size_t size = card.text.size();
            const bool large = size > large_card;
            if (large && batch.count > 0) {
                if (!hand_over(handover, batch, false))
                    return;
                batch.count = 0;
                bytes = 0;
            }
            if (batch.cards.size() == batch.count)
                batch.cards.emplace_back();
            given_card &given = batch.cards[batch.count++];
            given.too_large = card.too_large;
            // A large card's text changes hands; a small one is copied, so
            // that the room of each stays small.
            if (large)
                cards.take_text(given.text);
            else
                given.text.assign(card.text);
            bytes += size;
            if (large || batch.count == batch_cards || bytes >= batch_bytes) {
                if (!hand_over(handover, batch, false))
                    return;
                batch.count = 0;
                bytes = 0;
            }
        }
        error = cards.error();
    } catch (...) {
        thrown = std::current_exception();
        batch.count = 0;
    }
    std::unique_lock lock(handover.mutex);
    handover.changed.wait(lock, [&] { return !handover.ready || handover.stopped; });
    if (handover.stopped)
        return;
    std::swap(handover.given, batch);
    handover.ready = true;
    handover.last = true;
    handover.error.swap(error);  // nothing here may throw, outside the try
    handover.thrown = thrown;
    handover.changed.notify_all();
}

// The reading thread while it runs: stopped and waited for however the
// importing ends. It takes no signal: the ending signals reach the main
// thread, whose handler removes the copy.
class card_reader {
public:
    card_reader(const book_database &book, book_schema kind, std::size_t limit)
    {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            thread = std::thread(read_cards, std::ref(handover), std::cref(book), kind, limit);
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~card_reader()
    {
        {
            const std::lock_guard lock(handover.mutex);
            handover.stopped = true;
        }
        handover.changed.notify_all();
        thread.join();
    }
    card_reader(const card_reader &) = delete;
    card_reader &operator=(const card_reader &) = delete;

    // The next batch into `batch`, the one before given back; false once
    // the last was taken. Then `error` says why the reading ended early, if
    // it did; what the reading thread threw is thrown here.
    bool next(card_batch &batch, std::string &error)
    {
        if (done)
            return false;
        std::unique_lock lock(handover.mutex);
        handover.changed.wait(lock, [&] { return handover.ready; });
        std::swap(handover.given, batch);
        handover.ready = false;
        done = handover.last;
        if (done) {
            error = handover.error;
            if (handover.thrown)
                std::rethrow_exception(handover.thrown);
        }
        // A batch that held a card larger than most gives its room back.
        for (given_card &card : handover.given.cards)
            if (card.text.capacity() > kept_room)
                std::string().swap(card.text);
        handover.changed.notify_all();
        return true;
    }

private:
    card_handover handover;
    std::thread thread;
    bool done = false;
};

}  // namespace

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
        card_reader reader(book, kind, run.card_limit);
        card_batch batch;
        while (reader.next(batch, error)) {
            for (std::size_t i = 0; i < batch.count; ++i) {
                const given_card &card = batch.cards[i];
                if (card.too_large)
                    skip_large_book_card(run, name);
                else
                    import_book_card(run, name, card.text);
            }
        }
    } catch (const std::bad_alloc &) {
        // As SQLite says when its own memory runs out: the book fails, the run goes on.
        error = out_of_memory_problem;
    } catch (const std::system_error &thread_failed) {
        // No thread to read it: the book fails as for want of memory.
        error = std::strerror(thread_failed.code().value());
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
