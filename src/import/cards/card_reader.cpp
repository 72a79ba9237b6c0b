// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/card_reader.h"

#include "import/cards/charsets.h"
#include "import/cards/content_line.h"
#include "import/text.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

// What one card gives, worked out as its lines come: the first name and the
// first date that can be used, or why not. Nothing grows with the card.
struct open_card {
    bool has_fields = false;    // an FN or N line
    bool name_settled = false;  // an FN gave a name, or a problem
    std::string name;           // from FN, once settled
    std::int64_t name_line = 0;
    std::string name_problem;          // why there is none, when a value cannot be decoded
    bool has_structured_name = false;  // the first N is read, the others are not
    std::string structured_name;
    std::int64_t structured_name_line = 0;
    std::string structured_name_problem;
    std::int64_t birthday_line = 0;  // of the first BDAY; 0: none
    bool date_found = false;
    calendar_date date;
    std::int64_t problem_line = 0;  // of the first BDAY that gives no date
    std::string problem;
    std::int64_t death_line = 0;  // of the first DEATHDATE or X-DEATHDATE with a value; 0: none
    std::string death_date;       // its value as a message shows it
    std::int64_t first_line = 0;
    std::size_t size = 0;    // bytes so far
    bool too_large = false;  // and so nothing of it is kept

    void clear()
    {
        *this = open_card();
    }
};

// The value's bytes with quoted-printable, and for names base64, undone: the
// value itself, or what `decoded` now holds; empty when the base64 is broken.
std::optional<std::string_view> transfer_decoded(std::string_view value, const value_form &form, bool name,
                                                 std::string &decoded)
{
    if (form.quoted_printable) {
        decoded = decode_quoted_printable(value);
        return decoded;
    }
    if (name && form.base64) {
        std::optional<std::string> bytes = decode_base64(value);
        if (!bytes)
            return std::nullopt;
        decoded = std::move(*bytes);
        return decoded;
    }
    return value;
}

// A value as UTF-8: in its CHARSET when iconv knows it and the bytes fit;
// otherwise UTF-8 when the value is, and Windows-1252 when it is not. UTF-8
// bytes are given as they are, not copied; `converted` holds any other text.
// A CHARSET whose conversion gives what is not UTF-8 is noted.
std::string_view decoded_value(const value_form &form, std::string_view bytes, std::string &converted,
                               const logical_line &line, const vcard_reading &reading)
{
    if (form.charset) {
        charset_conversion conversion = convert_charset(bytes, form.charset_name);
        if (conversion.text) {
            converted = std::move(*conversion.text);
            return converted;
        }
        if (conversion.not_utf8 && reading.noted) {
            std::string message = "the ";
            message += line_name(line);
            message += " value in ";
            message += escaped_controls(std::string_view(form.charset_name).substr(0, 40));
            message += " does not convert to UTF-8, so it is read without its CHARSET";
            reading.noted(line.line_number, std::move(message));
        }
    }
    if (is_utf8(bytes))
        return bytes;
    converted = windows_1252_to_utf8(bytes);
    return converted;
}

// The length of the UTF-8 control character, line or paragraph separator at
// the start (C0, DEL, C1, U+2028, U+2029), or 0.
std::size_t blanked_length(std::string_view text)
{
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) >= 0x80 &&
        static_cast<unsigned char>(text[1]) <= 0x9F)
        return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

// One line of text: line breaks and other control characters become blanks,
// and the outer blanks go.
std::string one_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;  // one blank for a CR LF pair
            continue;
        }
        if (const std::size_t length = blanked_length(text.substr(i))) {
            out += ' ';
            i += length;
            continue;
        }
        out += text[i++];
    }
    // The outer blanks go in place.
    out.erase(out.find_last_not_of(' ') + 1);
    out.erase(0, out.find_first_not_of(' '));
    return out;
}

// The components of one N field, joined by blanks.
std::string name_field(std::string_view field)
{
    std::string joined;
    for (const std::string &part : split_unescaped(field, ',')) {
        const std::string text = one_line(unescape_text(part));
        if (!text.empty())
            joined += (joined.empty() ? "" : " ") + text;
    }
    return joined;
}

// An FN line: the first that gives a name, or cannot be decoded, settles it.
void read_formatted_name(open_card &card, const logical_line &line, const vcard_reading &reading)
{
    card.has_fields = true;
    if (card.name_settled)
        return;
    const value_form form = read_value_form(line);
    std::string decoded;
    const std::optional<std::string_view> bytes = transfer_decoded(line_value(line), form, true, decoded);
    if (!bytes) {
        card.name_problem = "its FN is not valid base64";
        card.name_settled = true;
        return;
    }
    std::string converted;
    card.name = one_line(unescape_text(decoded_value(form, *bytes, converted, line, reading)));
    card.name_line = line.line_number;
    card.name_settled = !card.name.empty();
}

// The first N line: the given names, then the family name.
void read_structured_name(open_card &card, const logical_line &line, const vcard_reading &reading)
{
    card.has_fields = true;
    if (std::exchange(card.has_structured_name, true))
        return;
    const value_form form = read_value_form(line);
    std::string decoded;
    const std::optional<std::string_view> bytes = transfer_decoded(line_value(line), form, true, decoded);
    if (!bytes) {
        card.structured_name_problem = "its N is not valid base64";
        return;
    }
    // Family name; given names; additional names; prefixes; suffixes.
    std::string converted;
    const auto fields = split_unescaped(decoded_value(form, *bytes, converted, line, reading), ';');
    const std::string given = fields.size() > 1 ? name_field(fields[1]) : std::string();
    const std::string family = name_field(fields[0]);
    card.structured_name = one_line(given + " " + family);
    card.structured_name_line = line.line_number;
}

struct card_name_reading {
    std::string name;  // empty when there is none
    std::int64_t line = 0;
    std::string problem;  // why there is none, when a value cannot be decoded
};

card_name_reading card_name(const open_card &card)
{
    if (card.name_settled)
        return {card.name, card.name_line, card.name_problem};
    if (card.has_structured_name) {
        if (!card.structured_name_problem.empty())
            return {{}, 0, card.structured_name_problem};
        if (!card.structured_name.empty())
            return {card.structured_name, card.structured_name_line, {}};
    }
    return {};
}

// A value as a message shows it: on one line, and not too long.
std::string shown_text(std::string_view value)
{
    std::string text;
    for (char c : value)
        text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    constexpr std::size_t limit = 40;
    if (text.size() > limit)
        text = text.substr(0, utf8_prefix_length(text, limit)) + "...";
    return text;
}

std::string shown_value(std::string_view value)
{
    return "\"" + shown_text(value) + "\"";
}

std::string birthday_reason(birthday_problem problem, std::string_view value, bool apple_omit_year)
{
    const std::string shown = "the birthday " + shown_value(value);
    switch (problem) {
    case birthday_problem::free_text:
        return shown + " is free text";
    case birthday_problem::no_year:
        return shown + (apple_omit_year ? " has no year (X-APPLE-OMIT-YEAR)" : " has no year");
    case birthday_problem::placeholder_year:
        return shown + " has no year (1604 stands for none)";
    case birthday_problem::zero_year:
        return shown + " has no year (0000 stands for none)";
    case birthday_problem::no_day:
        return shown + " has no day";
    case birthday_problem::impossible:
        return shown + " is an impossible date";
    case birthday_problem::in_future:
        return shown + " is in the future";
    case birthday_problem::not_a_date:
    case birthday_problem::none:
        break;
    }
    return shown + " is not a date";
}

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t mebibyte = std::size_t(1) << 20;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB"
                                 : std::to_string(bytes) + " bytes";
}

// A BDAY line: alternatives (ALTID) or not, the first that gives a date is
// the birthday, and the first that does not is the reason when none does.
void read_birthday_line(open_card &card, const logical_line &line, const vcard_reading &reading)
{
    if (card.birthday_line == 0)
        card.birthday_line = line.line_number;
    if (card.date_found)
        return;
    const value_form form = read_value_form(line);
    std::string decoded, converted;
    const std::string value = unescape_text(decoded_value(
        form, *transfer_decoded(line_value(line), form, false, decoded), converted, line, reading));
    std::optional<std::string_view> omit_year;
    if (form.omit_year)
        omit_year = form.omit_year_value;
    const birthday_reading date = read_birthday(value, form.text, omit_year, reading.today);
    if (date.problem == birthday_problem::none) {
        card.date_found = true;
        card.date = date.date;
    } else if (card.problem_line == 0) {
        card.problem_line = line.line_number;
        card.problem = birthday_reason(date.problem, value, form.omit_year);
    }
}

// A DEATHDATE (or the older X-DEATHDATE): the first with a value counts. It is
// shown as the card gives it, a date or a text alike.
void read_death_line(open_card &card, const logical_line &line, const vcard_reading &reading)
{
    if (card.death_line != 0)
        return;
    const value_form form = read_value_form(line);
    std::string decoded, converted;
    const std::string value = one_line(unescape_text(decoded_value(
        form, *transfer_decoded(line_value(line), form, false, decoded), converted, line, reading)));
    if (value.empty())
        return;
    card.death_line = line.line_number;
    card.death_date = shown_text(value);
}

void finish_card(const open_card &card, bool complete, const vcard_reading &reading)
{
    if (card.too_large) {
        reading.skipped({card.first_line, {}, "it is larger than " + size_text(reading.card_limit), true});
        return;
    }
    if (card.birthday_line == 0)
        return;
    auto [name, name_line, name_problem] = card_name(card);
    if (!complete) {
        reading.skipped({card.birthday_line, name, "the card has no END:VCARD line"});
        return;
    }
    if (!name_problem.empty()) {
        reading.skipped({card.birthday_line, {}, name_problem});
        return;
    }
    if (name.empty()) {
        reading.skipped({card.birthday_line, name,
                         card.has_fields ? "its FN and N are empty" : "it has neither FN nor N"});
        return;
    }
    // A person who has died has no more birthdays to count the age of.
    if (card.death_line != 0)
        reading.skipped({card.death_line, std::move(name), "died on " + card.death_date});
    else if (card.date_found)
        reading.found({std::move(name), name_line, card.date});
    else
        reading.skipped({card.problem_line, std::move(name), card.problem});
}

// The properties the reader looks at.
enum class property { other, begin, end, agent, fn, n, bday, deathdate };

// Told apart by their length first: every line comes here.
property property_of(std::string_view name)
{
    switch (name.size()) {
    case 1:
        return equals_ignoring_case(name, "N") ? property::n : property::other;
    case 2:
        return equals_ignoring_case(name, "FN") ? property::fn : property::other;
    case 3:
        return equals_ignoring_case(name, "END") ? property::end : property::other;
    case 4:
        return equals_ignoring_case(name, "BDAY") ? property::bday : property::other;
    case 5:
        return equals_ignoring_case(name, "BEGIN")   ? property::begin
               : equals_ignoring_case(name, "AGENT") ? property::agent
                                                     : property::other;
    case 9:
        return equals_ignoring_case(name, "DEATHDATE") ? property::deathdate : property::other;
    case 11:
        return equals_ignoring_case(name, "X-DEATHDATE") ? property::deathdate : property::other;
    default:
        return property::other;
    }
}

bool is_card_line(property name, const logical_line &line, property which)
{
    return name == which && equals_ignoring_case(trimmed(line_value(line)), "VCARD");
}

}  // namespace

std::int64_t read_vcards(line_source &source, const vcard_reading &reading, vcard_outline *outline)
{
    vcard_outline ignored;
    vcard_outline &seen = outline ? *outline : ignored;
    logical_line_reader lines(source, reading.card_limit);
    logical_line line;
    std::int64_t cards = 0;
    open_card storage;
    open_card *card = nullptr;   // the card being read, if any
    int nested = 0;              // depth inside a vCard 2.1 AGENT's own card
    bool agent_follows = false;  // the line before was an AGENT without a value
    auto open = [&] {
        card = &storage;
        card->clear();
        card->first_line = line.line_number;
        ++cards;
    };
    while (lines.next(line)) {
        if (card && !card->too_large) {
            card->size += line.text.size() + 1;
            if (line.too_long || card->size > reading.card_limit) {
                const std::int64_t first_line = card->first_line;
                card->clear();  // what was kept goes
                card->first_line = first_line;
                card->too_large = true;
            }
        }
        if (line.colon == std::string::npos) {
            seen.text_outside =
                seen.text_outside || (!card && (line.too_long || !trimmed(line.text).empty()));
            continue;  // no content line
        }
        const property name = property_of(line_name(line));
        const bool begin = is_card_line(name, line, property::begin);
        const bool end = is_card_line(name, line, property::end);
        if (!card) {
            if (begin)
                open();
            else
                seen.text_outside = true;
            continue;
        }
        if (nested > 0) {
            nested += begin ? 1 : end ? -1 : 0;
            continue;
        }
        if (begin && agent_follows) {
            nested = 1;
            agent_follows = false;
            continue;
        }
        agent_follows = name == property::agent && trimmed(line_value(line)).empty();
        if (begin) {
            // The card before was never closed.
            finish_card(*card, false, reading);
            open();
            continue;
        }
        if (end) {
            finish_card(*card, true, reading);
            card = nullptr;
            continue;
        }
        if (card->too_large)
            continue;
        if (name == property::fn)
            read_formatted_name(*card, line, reading);
        else if (name == property::n)
            read_structured_name(*card, line, reading);
        else if (name == property::bday)
            read_birthday_line(*card, line, reading);
        else if (name == property::deathdate)
            read_death_line(*card, line, reading);
    }
    if (card)
        finish_card(*card, false, reading);
    seen.open_at_end = card != nullptr;
    return cards;
}
