// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/quoted_string.h"

#include "import/cards/charsets.h"

#include <cctype>

namespace {

// Decodes one quoted string into UTF-8, moving the caller's position along as it reads. Plain
// bytes are copied as they are, while numeric escapes become code points and are encoded. A high
// surrogate is held back until the next character shows whether its low half follows; whatever
// else comes first turns it into U+FFFD.
std::optional<char32_t> hex_digits(std::string_view text, std::size_t &at, std::size_t count)
{
    // Needs at <= text.size(), or the unsigned difference would wrap. On failure the position
    // stays at the first digit.
    if (text.size() - at < count)
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (!std::isxdigit(c))
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    at += count;
    return value;
}

bool is_high_surrogate(char32_t c)
{
    return c >= 0xD800 && c < 0xDC00;
}

bool is_low_surrogate(char32_t c)
{
    return c >= 0xDC00 && c < 0xE000;
}

}  // namespace

std::optional<std::string> read_quoted_string(std::string_view text, std::size_t &at)
{
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return std::nullopt;
    const char quote = text[at++];
    std::string value;
    char32_t high = 0;  // a high surrogate waiting for its low half
    while (at < text.size() && text[at] != quote) {
        const char c = text[at++];
        if (c == '\n')
            return std::nullopt;
        if (c != '\\') {
            if (high)
                append_utf8(value, 0xFFFD);
            high = 0;
            value += c;
            continue;
        }
        if (at == text.size())
            return std::nullopt;
        const char escaped = text[at++];
        std::optional<char32_t> code;
        switch (escaped) {
        case 'u':
            code = hex_digits(text, at, 4);
            break;
        case 'x':
            // A code point, not a raw byte: \xE9 is U+00E9 and takes two bytes in UTF-8.
            code = hex_digits(text, at, 2);
            break;
        case 'n':
            code = U'\n';
            break;
        case 't':
            code = U'\t';
            break;
        case 'r':
            code = U'\r';
            break;
        default:
            // The character itself, bytes of a UTF-8 sequence included.
            if (high)
                append_utf8(value, 0xFFFD);
            high = 0;
            value += escaped;
            continue;
        }
        if (!code)
            return std::nullopt;
        if (high && is_low_surrogate(*code)) {
            append_utf8(value, 0x10000 + ((high - 0xD800) << 10) + (*code - 0xDC00));
            high = 0;
            continue;
        }
        if (high)
            append_utf8(value, 0xFFFD);
        // A second high surrogate takes the place of the first, which has just been written as
        // U+FFFD. Zero can mean "none waiting" because it is no surrogate.
        high = is_high_surrogate(*code) ? *code : 0;
        if (!high)
            append_utf8(value, is_low_surrogate(*code) ? 0xFFFD : *code);
    }
    if (high)
        append_utf8(value, 0xFFFD);
    // The loop ended at the end of the text, not at a closing quote.
    if (at >= text.size())
        return std::nullopt;
    ++at;
    return value;
}
