// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes as address books write them, turned into UTF-8, and UTF-8 turned into
// the ISO 8859-1 that the tile's font shows: quoted-printable, base64, named
// character sets (glibc iconv) and Windows-1252.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Appends the character (at most U+10FFFF) in UTF-8.
void append_utf8(std::string &out, char32_t c);

// Decodes "=XX" escapes; an "=" without two hex digits after it stays as it
// is, except at the very end, where it is a soft line break. Soft line breaks
// between lines must already be joined.
std::string decode_quoted_printable(std::string_view value);

// Decodes base64 (vCard's ENCODING=b or BASE64); blanks are ignored and the
// padding may be missing. Empty when the value is not base64.
std::optional<std::string> decode_base64(std::string_view value);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

std::string windows_1252_to_utf8(std::string_view bytes);
std::string latin1_to_utf8(std::string_view bytes);

// The bytes, read in the named character set, as UTF-8; empty when iconv does
// not know the set, the bytes are not valid in it, or what it gives is not
// well-formed UTF-8.
std::optional<std::string> charset_to_utf8(std::string_view bytes, const std::string &charset);

struct charset_conversion {
    std::optional<std::string> text;  // as charset_to_utf8 gives it
    bool not_utf8 = false;            // iconv gave bytes that are not well-formed UTF-8
};
charset_conversion convert_charset(std::string_view bytes, const std::string &charset);

struct latin1_text {
    std::string bytes;
    bool lossy = false;      // some character had no likeness and was left out
    bool romanized = false;  // some character outside ISO 8859-1 was written in Latin letters
};

// Well-formed UTF-8 as ISO 8859-1; other characters are transliterated the way
// glibc does in the C.UTF-8 locale ("Ł" as "L", "€" as "EUR"), so the result
// does not depend on the user's locale, and left out where glibc has no likeness.
latin1_text utf8_to_latin1(std::string_view utf8);

// The longest start of the text of at most `limit` bytes that does not split a
// UTF-8 character (a stray continuation byte counts as a character of its own).
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);
