// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/card_reader.h"

#include "import/charsets.h"
#include "import/content_line.h"
#include "import/text.h"

#include <optional>
#include <utility>
#include <vector>

namespace {

// The lines of one card that matter, kept until its END:VCARD.
struct open_card {
    std::vector<content_line> names;  // FN
    std::optional<content_line> structured_name;
    std::vector<content_line> birthdays;
    bool utf8 = true;  // every value without CHARSET is UTF-8
    int first_line = 0;
    std::size_t size = 0;    // bytes so far
    bool too_large = false;  // and so nothing of it is kept

    void clear()
    {
        names.clear();
        structured_name.reset();
        birthdays.clear();
        utf8 = true;
        first_line = 0;
        size = 0;
        too_large = false;
    }
};

bool is_base64(const content_line &line)
{
    return has_parameter_value(line, "ENCODING", "B") || has_parameter_value(line, "ENCODING", "BASE64");
}

// The value's bytes with quoted-printable, and for names base64, undone: the
// value itself, or what `decoded` now holds; empty when the base64 is broken.
std::optional<std::string_view> transfer_decoded(const content_line &line, std::string &decoded)
{
    if (has_parameter_value(line, "ENCODING", "QUOTED-PRINTABLE")) {
        decoded = decode_quoted_printable(line.value);
        return decoded;
    }
    if ((line.name == "FN" || line.name == "N") && is_base64(line)) {
        std::optional<std::string> bytes = decode_base64(line.value);
        if (!bytes)
            return std::nullopt;
        decoded = std::move(*bytes);
        return decoded;
    }
    return line.value;
}

// A value as UTF-8: in its CHARSET when iconv knows it and the bytes fit;
// otherwise UTF-8 when the card is, and Windows-1252 when it is not. UTF-8
// bytes are given as they are, not copied; `converted` holds any other text.
std::string_view decoded_value(const content_line &line, std::string_view bytes, bool card_is_utf8,
                               std::string &converted)
{
    const vcard_parameter *charset = find_parameter(line, "CHARSET");
    if (charset && !charset->values.empty())
        if (auto text = charset_to_utf8(bytes, charset->values.front())) {
            converted = std::move(*text);
            return converted;
        }
    if (card_is_utf8 && is_utf8(bytes))
        return bytes;
    converted = windows_1252_to_utf8(bytes);
    return converted;
}

// One line of text: line breaks and other control characters become blanks,
// and the outer blanks go.
std::string one_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;  // one blank for a CR LF pair
        out += c < 0x20 || c == 0x7F ? ' ' : text[i];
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

struct card_name_reading {
    std::string name;  // empty when there is none
    int line = 0;
    std::string problem;  // why there is none, when a value cannot be decoded
};

card_name_reading card_name(const open_card &card)
{
    for (const content_line &line : card.names) {
        std::string decoded;
        const std::optional<std::string_view> bytes = transfer_decoded(line, decoded);
        if (!bytes)
            return {{}, 0, "its FN is not valid base64"};
        std::string converted;
        std::string name = one_line(unescape_text(decoded_value(line, *bytes, card.utf8, converted)));
        if (!name.empty())
            return {std::move(name), line.line_number, {}};
    }
    if (card.structured_name) {
        std::string decoded;
        const std::optional<std::string_view> bytes = transfer_decoded(*card.structured_name, decoded);
        if (!bytes)
            return {{}, 0, "its N is not valid base64"};
        // Family name; given names; additional names; prefixes; suffixes.
        std::string converted;
        const auto fields =
            split_unescaped(decoded_value(*card.structured_name, *bytes, card.utf8, converted), ';');
        const std::string given = fields.size() > 1 ? name_field(fields[1]) : std::string();
        const std::string family = name_field(fields[0]);
        std::string name = one_line(given + " " + family);
        if (!name.empty())
            return {std::move(name), card.structured_name->line_number, {}};
    }
    return {};
}

// A value as a message shows it: on one line, and not too long.
std::string shown_value(std::string_view value)
{
    std::string text;
    for (char c : value)
        text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    constexpr std::size_t limit = 40;
    if (text.size() > limit)
        text = text.substr(0, utf8_prefix_length(text, limit)) + "...";
    return "\"" + text + "\"";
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

void finish_card(const open_card &card, bool complete, const vcard_reading &reading)
{
    if (card.too_large) {
        reading.skipped({card.first_line, {}, "it is larger than " + size_text(reading.card_limit), true});
        return;
    }
    if (card.birthdays.empty())
        return;
    auto [name, name_line, name_problem] = card_name(card);
    const int birthday_line = card.birthdays.front().line_number;
    if (!complete) {
        reading.skipped({birthday_line, name, "the card has no END:VCARD line"});
        return;
    }
    if (!name_problem.empty()) {
        reading.skipped({birthday_line, {}, name_problem});
        return;
    }
    if (name.empty()) {
        const bool has_fields = !card.names.empty() || card.structured_name;
        reading.skipped(
            {birthday_line, name, has_fields ? "its FN and N are empty" : "it has neither FN nor N"});
        return;
    }
    // Alternatives (ALTID) or not: the first that gives a date is the birthday.
    std::optional<skipped_card> first_problem;
    for (const content_line &line : card.birthdays) {
        std::string decoded, converted;
        const std::string value =
            unescape_text(decoded_value(line, *transfer_decoded(line, decoded), card.utf8, converted));
        const vcard_parameter *omit = find_parameter(line, "X-APPLE-OMIT-YEAR");
        std::optional<std::string_view> omit_year;
        if (omit)
            omit_year = omit->values.empty() ? std::string_view() : std::string_view(omit->values.front());
        const birthday_reading date =
            read_birthday(value, has_parameter_value(line, "VALUE", "text"), omit_year, reading.today);
        if (date.problem == birthday_problem::none) {
            reading.found({std::move(name), name_line, date.date});
            return;
        }
        if (!first_problem)
            first_problem =
                skipped_card{line.line_number, name, birthday_reason(date.problem, value, omit != nullptr)};
    }
    reading.skipped(std::move(*first_problem));
}

// The properties the reader looks at.
enum class property { other, begin, end, agent, fn, n, bday };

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
    default:
        return property::other;
    }
}

bool is_card_line(property name, const logical_line &line, property which)
{
    return name == which && equals_ignoring_case(trimmed(line_value(line)), "VCARD");
}

// Whether the value, with quoted-printable (and for names base64) undone, is UTF-8.
bool value_is_utf8(property name, const logical_line &line, const value_form &form)
{
    if (form.quoted_printable)
        return is_utf8(decode_quoted_printable(line_value(line)));
    if (form.base64 && (name == property::fn || name == property::n))
        if (const std::optional<std::string> bytes = decode_base64(line_value(line)))
            return is_utf8(*bytes);
    return is_utf8(line_value(line));
}

}  // namespace

int read_vcards(line_source &source, const vcard_reading &reading)
{
    logical_line_reader lines(source, reading.card_limit);
    logical_line line;
    int cards = 0;
    // One card's storage for all of them: cleared, its vectors keep their room.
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
                const int first_line = card->first_line;
                card->clear();  // what was kept goes
                card->first_line = first_line;
                card->too_large = true;
            }
        }
        if (line.colon == std::string::npos)
            continue;  // no content line
        const property name = property_of(line_name(line));
        const bool begin = is_card_line(name, line, property::begin);
        const bool end = is_card_line(name, line, property::end);
        if (!card) {
            if (begin)
                open();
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
        if (card->utf8) {
            const value_form form = read_value_form(line);
            if (!form.charset)
                card->utf8 = value_is_utf8(name, line, form);
        }
        if (name == property::fn)
            card->names.push_back(parse_content_line(line));
        else if (name == property::n && !card->structured_name)
            card->structured_name = parse_content_line(line);
        else if (name == property::bday)
            card->birthdays.push_back(parse_content_line(line));
    }
    if (card)
        finish_card(*card, false, reading);
    return cards;
}
