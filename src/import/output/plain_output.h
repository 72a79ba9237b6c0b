// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel's plain data file as the importer writes it: one "D.M.YYYY name" line
// per birthday, each of which tarnel's reader loads as exactly that name and date.
#pragma once

#include "import/cards/birth_date.h"  // a line holds the card's date and its romanized name
#include "import/cards/romanize.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class name_encoding { latin1, utf8 };

// tarnel keeps this many bytes of a name.
constexpr std::size_t name_limit = 49;

struct fitted_name {
    std::string bytes;                 // as written; empty when nothing of the name is left
    std::vector<std::string> changes;  // why it differs from the name, beyond the encoding
    bool romanized = false;            // characters outside ISO 8859-1 written in Latin letters
};

// The name (UTF-8, one line) as a data file line can hold it: in the encoding
// (romanized for ISO 8859-1), not starting with a blank or a double quote (the
// reader would drop a blank or take the name as quoted), at most 49 bytes cut
// at a character boundary.
fitted_name fit_name(std::string_view utf8_name, name_encoding encoding, romanizer &romanize);

struct plain_line {
    std::string name;  // as written
    calendar_date date;
    auto operator<=>(const plain_line &) const = default;
};

// In the order they are written, by month, day and name, each line once.
std::vector<plain_line> sorted_unique(std::vector<plain_line> lines);

// The whole file: a comment that names the program, the day and the digest
// of the lines, then the lines as given, "\n" after each. The comment is one
// line the tile skips: "# Written by tarnel-import on 2026-03-04 (digest of
// the lines below: 0123456789abcdef)".
std::string data_file_text(const std::vector<plain_line> &lines, const calendar_date &today);

// How every opening comment of the importer's begins.
constexpr std::string_view opening_comment_start = "# Written by tarnel-import on ";

// The digest of the bytes after the opening comment: 64-bit FNV-1a, fed in
// pieces from `digest_start`. It only tells a hand's change from the
// importer's own text; it keeps nobody from writing a matching one.
constexpr std::uint64_t digest_start = 0xcbf29ce484222325;
std::uint64_t lines_digest(std::string_view bytes, std::uint64_t digest = digest_start);

// The opening comment of a file written on `day` whose lines have `digest`, its "\n" included.
std::string opening_comment(const calendar_date &day, std::uint64_t digest);
