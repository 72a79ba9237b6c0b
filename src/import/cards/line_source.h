// SPDX-License-Identifier: GPL-2.0-or-later
// The physical lines of a vCard file as they are read, a piece at a time: a
// byte order mark dropped, UTF-16 turned into UTF-8 on the way, and a line
// ended by LF, CR LF, CR CR LF or a lone CR, in any mix.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Fills the buffer with up to `size` bytes; 0 at the end, -1 with errno set on failure.
using read_bytes = std::function<long(char *buffer, std::size_t size)>;

struct physical_line {
    std::string_view text;  // valid until the next call; empty when too long
    bool too_long = false;  // longer than the limit, and dropped
};

class line_source {
public:
    // Lines longer than `line_limit` bytes are dropped, so memory stays near that limit.
    line_source(read_bytes read, std::size_t line_limit);
    // The lines of bytes already in memory, read at once.
    line_source(std::string_view bytes, std::size_t line_limit);

    // The next line; false at the end of the input or when a read fails.
    bool next(physical_line &line);

    int read_error() const  // the errno of a failed read, or 0
    {
        return error;
    }
    bool had_bytes() const  // anything at all was read, byte order mark included
    {
        return bytes_read;
    }

private:
    enum class encoding { unknown, utf8, utf16le, utf16be };

    bool fill();                        // more text at the end of `text`; false at the end or on failure
    void take(std::string_view bytes);  // decodes what was read, once the byte order mark is known
    void decode(std::string_view bytes, bool last);
    bool ensure(std::size_t count);  // at least `count` bytes of text from `start`, or the end

    read_bytes read;
    std::size_t limit;
    std::unique_ptr<char[]> buffer;  // what one read gives
    std::size_t buffer_size = 0;
    std::string text;  // decoded text; what is before `start` is consumed
    std::size_t start = 0;
    std::string carry;  // raw bytes that do not make a whole unit yet
    char32_t high_surrogate = 0;
    encoding form = encoding::unknown;
    bool at_end = false;
    bool bytes_read = false;
    int error = 0;
};
