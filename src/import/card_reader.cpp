#include "import/card_reader.h"

#include "import/charsets.h"
#include "import/content_line.h"
#include "import/text.h"

#include <optional>
#include <utility>

namespace {

// The lines of one card that matter, kept until its END:VCARD.
struct open_card {
    std::vector<content_line> names;  // FN
    std::optional<content_line> structured_name;
    std::vector<content_line> birthdays;
    bool utf8 = true;  // every value without CHARSET is UTF-8
};

bool is_card_line(const content_line &line, std::string_view name)
{
    return line.name == name && equals_ignoring_case(trimmed(line.value), "VCARD");
}

std::string transfer_decoded(const content_line &line)
{
    return has_parameter_value(line, "ENCODING", "QUOTED-PRINTABLE") ? decode_quoted_printable(line.value)
                                                                     : line.value;
}

// A value as UTF-8: in its CHARSET when iconv knows it and the bytes fit;
// otherwise UTF-8 when the card is, and Windows-1252 when it is not.
std::string decoded_value(const content_line &line, bool card_is_utf8)
{
    const std::string bytes = transfer_decoded(line);
    const vcard_parameter *charset = find_parameter(line, "CHARSET");
    if (charset && !charset->values.empty())
        if (auto text = charset_to_utf8(bytes, charset->values.front()))
            return *text;
    return card_is_utf8 && is_utf8(bytes) ? bytes : windows_1252_to_utf8(bytes);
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
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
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

std::pair<std::string, int> card_name(const open_card &card)
{
    for (const content_line &line : card.names) {
        std::string name = one_line(unescape_text(decoded_value(line, card.utf8)));
        if (!name.empty())
            return {std::move(name), line.line_number};
    }
    if (card.structured_name) {
        // Family name; given names; additional names; prefixes; suffixes.
        const auto fields = split_unescaped(decoded_value(*card.structured_name, card.utf8), ';');
        const std::string given = fields.size() > 1 ? name_field(fields[1]) : std::string();
        const std::string family = name_field(fields[0]);
        std::string name = one_line(given + " " + family);
        if (!name.empty())
            return {std::move(name), card.structured_name->line_number};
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

void finish_card(const open_card &card, bool complete, const calendar_date &today, vcard_file &file)
{
    if (card.birthdays.empty())
        return;
    auto [name, name_line] = card_name(card);
    const int birthday_line = card.birthdays.front().line_number;
    if (!complete) {
        file.skipped.push_back({birthday_line, name, "the card has no END:VCARD line"});
        return;
    }
    if (name.empty()) {
        const bool has_fields = !card.names.empty() || card.structured_name;
        file.skipped.push_back(
            {birthday_line, name, has_fields ? "its FN and N are empty" : "it has neither FN nor N"});
        return;
    }
    // Alternatives (ALTID) or not: the first that gives a date is the birthday.
    std::optional<skipped_card> first_problem;
    for (const content_line &line : card.birthdays) {
        const std::string value = unescape_text(decoded_value(line, card.utf8));
        const vcard_parameter *omit = find_parameter(line, "X-APPLE-OMIT-YEAR");
        std::optional<std::string_view> omit_year;
        if (omit)
            omit_year = omit->values.empty() ? std::string_view() : std::string_view(omit->values.front());
        const birthday_reading reading =
            read_birthday(value, has_parameter_value(line, "VALUE", "text"), omit_year, today);
        if (reading.problem == birthday_problem::none) {
            file.birthdays.push_back({std::move(name), name_line, reading.date});
            return;
        }
        if (!first_problem)
            first_problem = skipped_card{line.line_number, name,
                                         birthday_reason(reading.problem, value, omit != nullptr)};
    }
    file.skipped.push_back(std::move(*first_problem));
}

}  // namespace

vcard_file read_vcard_file_bytes(std::string_view bytes, const calendar_date &today)
{
    vcard_file file;
    std::optional<open_card> card;
    int nested = 0;              // depth inside a vCard 2.1 AGENT's own card
    bool agent_follows = false;  // the line before was an AGENT without a value
    for (content_line &line : read_content_lines(file_text(bytes))) {
        const bool begin = is_card_line(line, "BEGIN");
        const bool end = is_card_line(line, "END");
        if (!card) {
            if (begin) {
                card.emplace();
                ++file.cards;
            }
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
        agent_follows = line.name == "AGENT" && trimmed(line.value).empty();
        if (begin) {
            // The card before was never closed.
            finish_card(*card, false, today, file);
            card.emplace();
            ++file.cards;
            continue;
        }
        if (end) {
            finish_card(*card, true, today, file);
            card.reset();
            continue;
        }
        if (!find_parameter(line, "CHARSET") && card->utf8)
            card->utf8 = is_utf8(transfer_decoded(line));
        if (line.name == "FN")
            card->names.push_back(std::move(line));
        else if (line.name == "N" && !card->structured_name)
            card->structured_name = std::move(line);
        else if (line.name == "BDAY")
            card->birthdays.push_back(std::move(line));
    }
    if (card)
        finish_card(*card, false, today, file);
    return file;
}
