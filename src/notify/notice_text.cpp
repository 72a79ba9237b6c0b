// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice_text.h"

#include "data/birthday_list.h"
#include "data/next_birthday.h"

const char unnamed[] = "(no name)";

namespace {

const char *const weekday_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// The length of the well-formed UTF-8 sequence at the start of text: 0 when it
// is not one, -1 when text ends inside one that is well-formed so far.
int sequence_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;  // no overlong forms
        if (lead == 0xed)
            high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size())
            return -1;
        const unsigned char c = byte(static_cast<std::size_t>(i));
        if (i == 1 ? c < low || c > high : c < 0x80 || c > 0xbf)
            return 0;
    }
    return length;
}

// The UTF-8 text, or empty when the name is not well-formed UTF-8; a sequence
// cut short at the end is dropped where the name fills the 49 bytes.
bool as_utf8(std::string_view name, std::string &text)
{
    text.clear();
    for (std::size_t at = 0; at < name.size();) {
        const int length = sequence_length(name.substr(at));
        if (length == -1 && name.size() == name_size - 1) {
            return true;
        }
        if (length <= 0)
            return false;
        text.append(name.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string from_latin1(std::string_view name)
{
    std::string text;
    for (const unsigned char c : name) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xc0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return text;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F) become spaces; the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069) go, so that a name cannot turn the rest of the line around.
std::string without_controls(std::string_view text)
{
    std::string clean;
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c < 0x20 || c == 0x7f) {
            clean += ' ';
        } else if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
            clean += ' ';
            ++i;
        } else if (c == 0xe2 && ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xaa && byte(i + 2) <= 0xae) ||
                                 (byte(i + 1) == 0x81 && byte(i + 2) >= 0xa6 && byte(i + 2) <= 0xa9))) {
            i += 2;
        } else {
            clean += static_cast<char>(c);
        }
    }
    const std::size_t first = clean.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return clean.substr(first, clean.find_last_not_of(' ') - first + 1);
}

// 0 for Sunday; by the calendar, without the time library and its zone.
int weekday_of(const calendar_date &day)
{
    return static_cast<int>((day_number(day) % 7 + 11) % 7);
}

}  // namespace

std::string shown_name(std::string_view name)
{
    std::string text;
    if (!as_utf8(name, text))
        text = from_latin1(name);
    return without_controls(text);
}

std::string date_words(const calendar_date &date)
{
    return std::string(weekday_names[weekday_of(date)]) + " " + std::to_string(date.day) + " " +
           month_names[date.month];
}

std::string birthday_line(const due_birthday &birthday)
{
    std::string name = shown_name(birthday.name);
    // A name of spaces or control bytes alone: the birthday is still told,
    // since the tile shows it, and the line still reads as a sentence.
    if (name.empty())
        name = unnamed;
    std::string line = name + " turns " + std::to_string(birthday.when.age);
    if (birthday.when.days == 0)
        return line + " today";
    if (birthday.when.days == 1)
        return line + " tomorrow";
    return line + " in " + std::to_string(birthday.when.days) + " days, on " + date_words(birthday.when.date);
}

std::string notice_summary(const std::vector<due_birthday> &birthdays)
{
    if (birthdays.size() == 1)
        return birthday_line(birthdays.front());
    int today = 0;
    for (const due_birthday &birthday : birthdays)
        today += birthday.when.days == 0 ? 1 : 0;
    std::string summary = std::to_string(birthdays.size()) + " birthdays";
    if (today > 0)
        summary += ", " + std::to_string(today) + " today";
    return summary;
}

std::string notice_body(const std::vector<due_birthday> &birthdays, bool markup)
{
    // The summary says the rest.
    if (birthdays.size() == 1)
        return date_words(birthdays.front().when.date);
    std::string body;
    for (const due_birthday &birthday : birthdays) {
        if (!body.empty())
            body += '\n';
        const std::string line = birthday_line(birthday);
        body += markup ? escaped_markup(line) : line;
    }
    return body;
}

std::string escaped_markup(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}
