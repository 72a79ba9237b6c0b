// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to the importer as one named input, a vCard file or a list
// in the tile's plain format, in one of the two encodings (by the parity of
// its length), and loads the data file it would write through tarnel's plain
// reader: every line must come back as exactly the name and date written,
// without a message. The plain list's pieces must be the ones the tile's
// fgets gives, each taken as the tile takes it.
#include "data/birthday_list.h"
#include "data/plain_reader.h"
#include "import/cards/charsets.h"
#include "import/importer.h"
#include "import/sources/plain_list.h"
#include "ring_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Views, not copies: the lines and the loaded list outlive the comparison.
using written = std::tuple<std::string_view, int, int, int>;

// Every message is one line that names the input.
void check_messages(const std::string &messages)
{
    constexpr std::string_view start_of_line = "tarnel-import: fuzz.vcf";
    for (std::size_t start = 0; start < messages.size();) {
        const std::size_t end = messages.find('\n', start);
        if (end == std::string::npos || messages.compare(start, start_of_line.size(), start_of_line) != 0)
            std::abort();
        start = end + 1;
    }
}

void check_read_back(const std::vector<plain_line> &lines, const calendar_date &today)
{
    std::string text = data_file_text(lines, today);
    clear_birthdays();
    std::FILE *stream = fmemopen(text.data(), text.size(), "r");
    if (!stream)
        return;
    const int count = read_plain_file(stream);
    std::fclose(stream);
    check_loaded_list(count, [](const birthday_entry &) { return true; });
    if (count != static_cast<int>(lines.size()))
        std::abort();

    std::vector<written> expected, loaded;
    expected.reserve(lines.size());
    loaded.reserve(lines.size());
    for (const plain_line &line : lines)
        expected.emplace_back(line.name, line.date.day, line.date.month, line.date.year);
    const birthday_entry *entry = birthday_list.head;
    for (int i = 0; i < count; ++i, entry = entry->next)
        loaded.emplace_back(entry->name, entry->day, entry->month, entry->year);
    std::sort(expected.begin(), expected.end());
    std::sort(loaded.begin(), loaded.end());
    if (loaded != expected)
        std::abort();
    clear_birthdays();
}

// What the tile reads, piece by piece with fgets, and what the list gives:
// the same birthdays and the same rejected lines, in the same order.
void check_plain_pieces(std::string_view bytes, const calendar_date &today)
{
    std::string tile, list;
    std::string copy(bytes);
    std::FILE *stream = fmemopen(copy.data(), copy.size(), "r");
    if (!stream)
        return;
    {
        char piece[plain_piece_limit + 1];
        for (int line = 1; std::fgets(piece, sizeof piece, stream); ++line) {
            const plain_piece read = read_plain_piece(piece, today);
            if (read.kind == plain_piece_kind::birthday) {
                // Bytes with a character above ASCII in well-formed UTF-8 are read as UTF-8.
                const std::string_view name = read.name;
                const bool utf8 = is_utf8(name) && std::any_of(name.begin(), name.end(), [](char c) {
                                      return static_cast<unsigned char>(c) >= 0x80;
                                  });
                std::string shown = utf8 ? std::string(name) : latin1_to_utf8(name);
                std::replace_if(
                    shown.begin(), shown.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
                tile += std::to_string(read.day) + "." + std::to_string(read.month) + "." +
                        std::to_string(read.year) + " " + shown + "\n";
            } else if (read.kind != plain_piece_kind::comment) {
                tile += std::to_string(line) + "\n";
            }
        }
        std::fclose(stream);
    }
    const read_bytes from_bytes = [&bytes](char *buffer, std::size_t size) {
        const std::size_t count = std::min(size, bytes.size());
        std::copy_n(bytes.data(), count, buffer);
        bytes.remove_prefix(count);
        return static_cast<long>(count);
    };
    read_plain_list(from_bytes, today, [&](plain_list_line &&line) {
        if (line.why) {
            list += std::to_string(line.line) + "\n";
            return;
        }
        list += std::to_string(line.date.day) + "." + std::to_string(line.date.month) + "." +
                std::to_string(line.date.year) + " " + line.name + "\n";
    });
    if (list != tile)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    // The day once: local_today() reads the time zone each time.
    static const calendar_date today = local_today();
    // ICU's transforms are built once for every input, as once per run of the program.
    static romanizer romanize;
    // One encoding per input, taken from its length, which mutations change
    // all the time: both are fuzzed at half the cost of running each input twice.
    import_run run;
    run.encoding = size % 2 ? name_encoding::utf8 : name_encoding::latin1;
    run.today = today;
    run.romanize = std::move(romanize);
    import_vcard_bytes(run, "fuzz.vcf", bytes);
    romanize = std::move(run.romanize);
    check_messages(run.messages);
    check_read_back(sorted_unique(std::move(run.lines)), today);
    check_plain_pieces(bytes, today);
    return 0;
}
