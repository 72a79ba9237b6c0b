// vCard content lines: "[group.]NAME;PARAM=value:value", unfolded, with the
// soft line breaks of quoted-printable values joined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct vcard_parameter {
    std::string name;                 // upper case; a bare vCard 2.1 value is TYPE or ENCODING
    std::vector<std::string> values;  // comma-separated values, quotes removed
};

struct content_line {
    int line_number = 0;  // the physical line it starts on, from 1
    std::string name;     // upper case, without its group
    std::vector<vcard_parameter> parameters;
    std::string value;  // everything after the colon, escapes still in it
};

// Every content line of the text in order. A line without a colon is no
// content line and is left out.
std::vector<content_line> read_content_lines(std::string_view text);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The first parameter of that (upper-case) name, or null.
const vcard_parameter *find_parameter(const content_line &line, std::string_view name);

// True when the named parameter has the value, in any case.
bool has_parameter_value(const content_line &line, std::string_view name, std::string_view value);

// Splits at every separator that no backslash escapes; the pieces keep their escapes.
std::vector<std::string> split_unescaped(std::string_view value, char separator);

// Resolves "\," "\;" "\\" and "\n" (or "\N", a line feed); any other backslash stays.
std::string unescape_text(std::string_view value);
