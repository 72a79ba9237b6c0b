// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to tarnel-notify as its record file, and its first bytes as
// a name from the data file: the record keeps each occurrence until a year
// after its date and no longer, read back as written it gives the same
// notices, a day later only those still kept; damaged lines cost a bounded
// number of messages; and every name reaches the bus as UTF-8 without control
// characters.
#include "notify/notice_text.h"
#include "notify/record.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A file in memory that the record reader opens by its /proc path.
struct memory_file {
    explicit memory_file(std::string_view bytes) : fd(memfd_create("record", MFD_CLOEXEC))
    {
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~memory_file()
    {
        close(fd);
    }
    int fd;
    std::string path;
};

// Well-formed UTF-8 (no overlong forms, no surrogates) without C0, DEL or C1.
bool is_clean_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        if (length == 0 || byte > 0xf4 || at + length > text.size())
            return false;
        std::uint32_t code = byte & (0x7f >> length);
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3f);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
            (code >= 0x80 && code <= 0x9f))
            return false;
        at += length;
    }
    return true;
}

// The same day a year later, 28 February for a 29th.
calendar_date last_day_kept(const calendar_date &date)
{
    const std::int32_t year = date.year + 1;
    return {year, date.month, std::min(date.day, days_in_month(date.month, year))};
}

calendar_date day_after(const calendar_date &date)
{
    if (date.day < days_in_month(date.month, date.year))
        return {date.year, date.month, date.day + 1};
    if (date.month < 12)
        return {date.year, date.month + 1, 1};
    return {date.year + 1, 1, 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const calendar_date today{2027, 1, 3};

    const memory_file record(bytes);
    const record_reading first = read_record(record.path, today);
    // Ten damaged lines named, the rest counted in one line.
    if (first.messages.size() > 11)
        std::abort();
    for (const given_notice &notice : first.given) {
        // Kept from a year before today on, by the calendar: 3 January 2026,
        // and 29 February only until the end of February a year later.
        const bool a_year_after =
            calendar_date{notice.date.year + 1, notice.date.month, notice.date.day} >= today;
        if (!a_year_after || notice.date < calendar_date{2026, 1, 3} || !still_kept(notice.date, today))
            std::abort();
    }
    const memory_file written(record_text(first.given, today));
    const record_reading again = read_record(written.path, today);
    if (again.given != first.given || !again.messages.empty())
        std::abort();
    // Later, the same record holds only what is still kept; nothing comes back.
    for (const calendar_date later : {calendar_date{2027, 1, 4}, calendar_date{2028, 1, 3}}) {
        notice_record kept = first.given;
        std::erase_if(kept, [&](const given_notice &notice) { return !still_kept(notice.date, later); });
        if (read_record(written.path, later).given != kept)
            std::abort();
        const memory_file rewritten(record_text(first.given, later));
        if (read_record(rewritten.path, later).given != kept)
            std::abort();
    }

    // The oldest and the newest occurrence, read from the written record on the
    // last day each is kept and on the day after: there, and then gone.
    if (!first.given.empty()) {
        for (const given_notice &notice : {*first.given.begin(), *first.given.rbegin()}) {
            const calendar_date last = last_day_kept(notice.date);
            if (!read_record(written.path, last).given.contains(notice) ||
                read_record(written.path, day_after(last)).given.contains(notice))
                std::abort();
        }
    }

    // A name as the data file holds it: at most 49 bytes, no line end.
    const std::string_view name = bytes.substr(0, std::min<std::size_t>(49, bytes.find('\n')));
    const std::string shown = shown_name(name);
    if (!is_clean_utf8(shown))
        std::abort();
    if (escaped_markup(shown).find_first_of("<>") != std::string::npos)
        std::abort();
    // No bidirectional override or isolate (U+202A to U+202E, U+2066 to U+2069) reaches the server.
    for (std::size_t at = shown.find('\xE2'); at != std::string::npos; at = shown.find('\xE2', at + 1)) {
        const auto next = [&](std::size_t i) { return static_cast<unsigned char>(shown[at + i]); };
        if (at + 2 < shown.size() && ((next(1) == 0x80 && next(2) >= 0xaa && next(2) <= 0xae) ||
                                      (next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9)))
            std::abort();
    }
    return 0;
}
