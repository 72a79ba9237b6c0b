// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/output/plain_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <tuple>

namespace {

// The reader takes "\r\n" as the end of a name and skips leading " \t\r\n";
// any other control character (C0, DEL, C1) or line and paragraph separator
// is no use in a name either.
void blank_controls(std::string &bytes, name_encoding encoding)
{
    std::size_t kept = 0;  // the bytes are written over in place, never longer
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        if (c < 0x20 || c == 0x7F || (encoding == name_encoding::latin1 && c >= 0x80 && c <= 0x9F))
            length = 1;
        else if (encoding == name_encoding::utf8 && c == 0xC2 && i + 1 < bytes.size() &&
                 static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(bytes[i + 1]) <= 0x9F)
            length = 2;
        else if (encoding == name_encoding::utf8 && std::string_view(bytes).substr(i, 3) == "\xE2\x80\xA8")
            length = 3;
        else if (encoding == name_encoding::utf8 && std::string_view(bytes).substr(i, 3) == "\xE2\x80\xA9")
            length = 3;
        if (length == 0) {
            bytes[kept++] = bytes[i++];
        } else {
            bytes[kept++] = ' ';
            i += length;
        }
    }
    bytes.resize(kept);
}

void trim_blanks(std::string &bytes)
{
    bytes.erase(0, std::min(bytes.size(), bytes.find_first_not_of(' ')));
    bytes.erase(bytes.find_last_not_of(' ') + 1);
}

}  // namespace

fitted_name fit_name(std::string_view utf8_name, name_encoding encoding, romanizer &romanize)
{
    fitted_name fitted;
    if (encoding == name_encoding::latin1) {
        latin1_text text = romanize.to_latin1(utf8_name, name_limit);
        fitted.bytes = std::move(text.bytes);
        fitted.romanized = text.romanized;
        if (text.lossy)
            fitted.changes.push_back(
                "ISO 8859-1 has no likeness of some of its characters (--utf8 keeps them)");
    } else {
        fitted.bytes = std::string(utf8_name);
    }
    // Transliteration can make blanks at the ends ("\u2003") or a leading quote ("\u201C").
    blank_controls(fitted.bytes, encoding);
    trim_blanks(fitted.bytes);

    // A leading double quote would make the reader take the name as quoted
    // and end it at the next one: drop it, and the blanks after it.
    if (fitted.bytes.starts_with('"')) {
        fitted.bytes.erase(0, std::min(fitted.bytes.find_first_not_of("\" "), fitted.bytes.size()));
        fitted.changes.push_back("a name cannot begin with a double quote");
    }
    const std::size_t length = encoding == name_encoding::utf8 ? utf8_prefix_length(fitted.bytes, name_limit)
                                                               : std::min(fitted.bytes.size(), name_limit);
    if (length < fitted.bytes.size()) {
        fitted.bytes.resize(length);
        trim_blanks(fitted.bytes);
        fitted.changes.push_back("tarnel keeps 49 bytes of a name");
    }
    return fitted;
}

std::vector<plain_line> sorted_unique(std::vector<plain_line> lines)
{
    auto key = [](const plain_line &line) {
        return std::tie(line.date.month, line.date.day, line.name, line.date.year);
    };
    std::sort(lines.begin(), lines.end(),
              [&](const plain_line &a, const plain_line &b) { return key(a) < key(b); });
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::uint64_t lines_digest(std::string_view bytes, std::uint64_t digest)
{
    for (const char c : bytes) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3;
    }
    return digest;
}

std::string opening_comment(const calendar_date &day, std::uint64_t digest)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.*s%04d-%02d-%02d (digest of the lines below: %016llx)\n",
                  static_cast<int>(opening_comment_start.size()), opening_comment_start.data(), day.year,
                  day.month, day.day, static_cast<unsigned long long>(digest));
    return buffer;
}

std::string data_file_text(const std::vector<plain_line> &lines, const calendar_date &today)
{
    char buffer[64];
    std::string text;
    for (const plain_line &line : lines) {
        std::snprintf(buffer, sizeof buffer, "%d.%d.%04d ", line.date.day, line.date.month, line.date.year);
        text += buffer;
        text += line.name;
        text += '\n';
    }
    // The comment goes in front once the lines are known.
    text.insert(0, opening_comment(today, lines_digest(text)));
    return text;
}
