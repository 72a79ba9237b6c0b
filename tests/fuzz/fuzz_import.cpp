// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to the importer as one vCard file, in one of the two
// encodings (by the parity of its length), and
// loads the data file it would write through tarnel's plain reader: every line
// must come back as exactly the name and date written, without a message.
#include "data/birthday_list.h"
#include "data/plain_reader.h"
#include "import/importer.h"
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
    return 0;
}
