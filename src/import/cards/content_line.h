// SPDX-License-Identifier: GPL-2.0-or-later
// vCard content lines: "[group.]NAME;PARAM=value:value", unfolded, with the
// soft line breaks of quoted-printable values joined.
#pragma once

#include "import/cards/line_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct vcard_parameter {
    std::string name;                 // upper case; a bare vCard 2.1 value is TYPE or ENCODING
    std::vector<std::string> values;  // comma-separated values, quotes removed
};

struct content_line {
    std::int64_t line_number = 0;  // the physical line it starts on, from 1
    std::string name;              // upper case, without its group
    std::vector<vcard_parameter> parameters;
    std::string value;  // everything after the colon, escapes still in it
};

// One logical line: its physical lines unfolded, not yet taken apart.
struct logical_line {
    std::int64_t line_number = 0;           // the physical line it starts on, from 1
    std::string text;                       // empty when too long
    std::size_t colon = std::string::npos;  // the end of name and parameters; npos: no content line
    bool too_long = false;                  // longer than the limit, and dropped
};

// The logical lines of a source in order, each at most `limit` bytes long.
class logical_line_reader {
public:
    logical_line_reader(line_source &source, std::size_t limit);
    // False at the end of the source.
    bool next(logical_line &line);

private:
    bool advance();  // reads the next physical line into `ahead`

    line_source &source;
    std::size_t limit;
    std::int64_t line_number = 0;  // of `ahead`
    bool have_ahead = false;
    std::string ahead;
    bool ahead_too_long = false;
};

// The property name of a content line as written, without its group and blanks.
std::string_view line_name(const logical_line &line);

// The value: everything after the colon, escapes still in it.
inline std::string_view line_value(const logical_line &line)
{
    return std::string_view(line.text).substr(line.colon + 1);
}

// The whole content line, parameters taken apart.
content_line parse_content_line(const logical_line &line);

// What a property's parameters say of its value, found without taking them
// apart: all the importer needs of a line, in room that does not grow with it.
struct value_form {
    bool charset = false;           // a CHARSET parameter
    std::string charset_name;       // the first CHARSET's first value
    bool quoted_printable = false;  // ENCODING=QUOTED-PRINTABLE, or the bare 2.1 form
    bool base64 = false;            // ENCODING=B or BASE64, or a bare one
    bool text = false;              // VALUE=text
    bool omit_year = false;         // an X-APPLE-OMIT-YEAR parameter
    std::string omit_year_value;    // the first one's first value
};
value_form read_value_form(const logical_line &line);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The first parameter of that (upper-case) name, or null.
const vcard_parameter *find_parameter(const content_line &line, std::string_view name);

// True when the named parameter has the value, in any case.
bool has_parameter_value(const content_line &line, std::string_view name, std::string_view value);

// Splits at every separator that no backslash escapes; the pieces keep their escapes.
std::vector<std::string> split_unescaped(std::string_view value, char separator);

// Resolves "\," "\;" "\\" and "\n" (or "\N", a line feed); any other backslash stays.
std::string unescape_text(std::string_view value);
