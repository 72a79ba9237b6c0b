// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/line_source.h"

#include "import/cards/charsets.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr std::size_t first_chunk_size = 4096;
constexpr std::size_t chunk_size = 65536;

// A line without the byte order marks at its start: files joined together
// (cat, copy /b) carry one at the start of each.
std::string_view without_marks(std::string_view line)
{
    while (line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);
    return line;
}

}  // namespace

line_source::line_source(read_bytes read_function, std::size_t line_limit)
    : read(std::move(read_function)), limit(line_limit)
{}

line_source::line_source(std::string_view bytes, std::size_t line_limit) : limit(line_limit)
{
    at_end = true;
    bytes_read = !bytes.empty();
    text.reserve(bytes.size());
    take(bytes);
}

void line_source::decode(std::string_view bytes, bool last)
{
    if (form == encoding::utf8) {
        text += bytes;
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const char32_t unit = form == encoding::utf16be ? (first << 8 | second) : (second << 8 | first);
        if (unit == 0xFFFE) {
            // A mark of the other byte order, where a file of that order was joined on.
            form = form == encoding::utf16be ? encoding::utf16le : encoding::utf16be;
            continue;
        }
        if (high_surrogate != 0) {
            const char32_t high = std::exchange(high_surrogate, 0);
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(text, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            append_utf8(text, replacement_character);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            high_surrogate = unit;
        else
            append_utf8(text, unit >= 0xDC00 && unit <= 0xDFFF ? replacement_character : unit);
    }
    carry.assign(bytes.substr(i));
    if (last) {
        if (high_surrogate != 0)
            append_utf8(text, replacement_character);
        if (!carry.empty())  // an odd byte at the end
            append_utf8(text, replacement_character);
        high_surrogate = 0;
        carry.clear();
    }
}

bool line_source::fill()
{
    if (at_end)
        return false;
    // Small at first, for the many small files of a folder, then larger.
    if (buffer_size < chunk_size) {
        buffer_size = buffer_size == 0 ? first_chunk_size : buffer_size * 2;
        buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    }
    long got;
    do
        got = read(buffer.get(), buffer_size);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = errno;
        at_end = true;
        return false;
    }
    if (got > 0)
        bytes_read = true;
    at_end = got == 0;
    take(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    return true;
}

void line_source::take(std::string_view bytes)
{
    if (form != encoding::unknown && carry.empty()) {
        decode(bytes, at_end);
        return;
    }
    carry.append(bytes);
    const std::string pending = std::move(carry);
    carry.clear();
    std::string_view view = pending;
    if (form == encoding::unknown) {
        // The byte order mark decides, once three bytes are there (or all of them).
        if (view.size() < 3 && !at_end) {
            carry = pending;
            return;
        }
        if (view.starts_with("\xEF\xBB\xBF")) {
            form = encoding::utf8;
            view.remove_prefix(3);
        } else if (view.starts_with("\xFF\xFE")) {
            form = encoding::utf16le;
            view.remove_prefix(2);
        } else if (view.starts_with("\xFE\xFF")) {
            form = encoding::utf16be;
            view.remove_prefix(2);
        } else {
            form = encoding::utf8;
        }
    }
    decode(view, at_end);
}

bool line_source::ensure(std::size_t count)
{
    while (text.size() - start < count && !at_end)
        fill();
    return text.size() - start >= count;
}

bool line_source::next(physical_line &line)
{
    if (start > chunk_size && start * 2 > text.size()) {
        text.erase(0, start);
        start = 0;
    }
    bool dropping = false;  // the line is too long: its text is thrown away as it comes
    std::size_t scanned = start;
    for (;;) {
        // memchr, not a loop of our own: this runs over every byte of the input.
        const char *from = text.data() + scanned;
        const std::size_t left = text.size() - scanned;
        const void *lf = std::memchr(from, '\n', left);
        const std::size_t cr_left =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - from) : left;
        const void *cr = std::memchr(from, '\r', cr_left);
        const char *found = static_cast<const char *>(cr ? cr : lf);
        const std::size_t end = found ? static_cast<std::size_t>(found - text.data()) : std::string::npos;
        if (end == std::string::npos) {
            if (!dropping && text.size() - start > limit) {
                dropping = true;
                text.resize(start);
            }
            if (dropping)
                text.resize(start);
            scanned = text.size();
            if (fill())
                continue;
            if (start == text.size() && !dropping)
                return false;  // the end, after a line end or with nothing at all
            line = {dropping ? std::string_view() : without_marks(std::string_view(text).substr(start)),
                    dropping};
            start = text.size();
            return true;
        }
        std::size_t after = end + 1;
        if (text[end] == '\r') {
            // CR LF, and CR CR LF from a file whose line ends were converted twice.
            const std::size_t offset = end - start;
            ensure(offset + 3);
            if (after < text.size() && text[after] == '\n')
                after += 1;
            else if (after + 1 < text.size() && text[after] == '\r' && text[after + 1] == '\n')
                after += 2;
        }
        dropping = dropping || end - start > limit;
        line = {dropping ? std::string_view()
                         : without_marks(std::string_view(text).substr(start, end - start)),
                dropping};
        start = after;
        return true;
    }
}
