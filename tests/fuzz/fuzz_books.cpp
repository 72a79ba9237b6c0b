// SPDX-License-Identifier: GPL-2.0-or-later
// Loads each input as an address book's database, in memory (no file, no
// copy), and reads it with the book readers the program uses on a private
// copy: whatever the bytes, the import ends, every message is one line that
// names the book, and a failed book leaves nothing of itself in the run.
#include "import/sources/books/book_import.h"
#include "import/sources/books/sqlite_book.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

void check_messages(const std::string &messages)
{
    constexpr std::string_view start_of_line[] = {"tarnel-import: fuzz.sqlite",
                                                  "tarnel-import: cannot read fuzz.sqlite: "};
    for (std::size_t start = 0; start < messages.size();) {
        const std::size_t end = messages.find('\n', start);
        if (end == std::string::npos)
            std::abort();
        bool named = false;
        for (std::string_view prefix : start_of_line)
            named = named || messages.compare(start, prefix.size(), prefix) == 0;
        if (!named)
            std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    static const calendar_date today{2026, 3, 4};
    static romanizer romanize;
    import_run run;
    run.encoding = size % 2 ? name_encoding::utf8 : name_encoding::latin1;
    run.today = today;
    // A card limit that the ids and names of small inputs pass as well,
    // for one input in three.
    if (size % 3 == 0)
        run.card_limit = 200;
    run.romanize = std::move(romanize);
    const auto book = book_database::in_memory(bytes);
    if (book->error().empty())
        import_book(run, "fuzz.sqlite", *book);
    romanize = std::move(run.romanize);
    check_messages(run.messages);
    if (run.failed && (!run.lines.empty() || run.cards != 0 || run.skipped != 0))
        std::abort();
    return 0;
}
