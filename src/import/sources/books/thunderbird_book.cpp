// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/thunderbird_book.h"

#include "import/text.h"

#include <cstdio>
#include <optional>
#include <utility>

void thunderbird_card::clear()
{
    has_vcard = false;
    rows = {};
    for (std::string *field :
         {&vcard, &display_name, &first_name, &last_name, &birth_year, &birth_month, &birth_day})
        field->clear();
}

std::string *thunderbird_field(thunderbird_card &card, thunderbird_property property)
{
    switch (property) {
    case thunderbird_property::vcard:
        return &card.vcard;
    case thunderbird_property::display_name:
        return &card.display_name;
    case thunderbird_property::first_name:
        return &card.first_name;
    case thunderbird_property::last_name:
        return &card.last_name;
    case thunderbird_property::birth_year:
        return &card.birth_year;
    case thunderbird_property::birth_month:
        return &card.birth_month;
    case thunderbird_property::birth_day:
        return &card.birth_day;
    case thunderbird_property::other:
        break;
    }
    return nullptr;
}

namespace {

// A number of up to nine digits, zero-padded or not.
std::optional<int> number(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The BDAY value the three parts make, in the forms the vCard reader knows:
// "1958-03-07", "--09-04" without a year, "1958" or "1958-03" without a day.
// Parts that are not numbers are passed on as they are, to be reported.
std::string birthday_value(std::string_view year_text, std::string_view month_text, std::string_view day_text)
{
    const auto year = number(year_text), month = number(month_text), day = number(day_text);
    if ((!year_text.empty() && !year) || (!month_text.empty() && !month) || (!day_text.empty() && !day)) {
        std::string raw(year_text);
        raw += '-';
        raw += month_text;
        raw += '-';
        raw += day_text;
        return raw;
    }
    char text[48];
    if (year && month && day)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", *year, *month, *day);
    else if (year && month)
        std::snprintf(text, sizeof text, "%04d-%02d", *year, *month);
    else if (year)
        std::snprintf(text, sizeof text, "%04d", *year);
    else if (month && day)
        std::snprintf(text, sizeof text, "--%02d-%02d", *month, *day);
    else if (month)
        std::snprintf(text, sizeof text, "--%02d", *month);
    else
        std::snprintf(text, sizeof text, "---%02d", *day);
    return text;
}

// A text value on one vCard line: backslashes and line breaks escaped.
void append_escaped(std::string &out, std::string_view value)
{
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n' || c == '\r')
            out += "\\n";
        else
            out += c;
    }
}

}  // namespace

void thunderbird_vcard(thunderbird_card &card, std::string &text)
{
    if (card.has_vcard) {
        text.swap(card.vcard);
        return;
    }
    std::string name(trimmed(card.display_name));
    if (name.empty()) {
        const std::string_view first = trimmed(card.first_name), last = trimmed(card.last_name);
        name = first;
        if (!first.empty() && !last.empty())
            name += ' ';
        name += last;
    }
    text = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    if (!name.empty()) {
        text += "FN:";
        append_escaped(text, name);
        text += "\r\n";
    }
    const std::string_view year = trimmed(card.birth_year), month = trimmed(card.birth_month),
                           day = trimmed(card.birth_day);
    if (!year.empty() || !month.empty() || !day.empty()) {
        text += "BDAY:";
        append_escaped(text, birthday_value(year, month, day));
        text += "\r\n";
    }
    text += "END:VCARD\r\n";
}

thunderbird_property thunderbird_property_named(std::string_view name)
{
    constexpr std::pair<std::string_view, thunderbird_property> names[] = {
        {"_vCard", thunderbird_property::vcard},         {"DisplayName", thunderbird_property::display_name},
        {"FirstName", thunderbird_property::first_name}, {"LastName", thunderbird_property::last_name},
        {"BirthYear", thunderbird_property::birth_year}, {"BirthMonth", thunderbird_property::birth_month},
        {"BirthDay", thunderbird_property::birth_day}};
    for (const auto &[text, property] : names)
        if (name == text)
            return property;
    return thunderbird_property::other;
}

namespace {

// The rows left unread, as a condition that is true for them.
std::string unread_condition(const std::string &row_id, const std::vector<std::int64_t> &unread)
{
    std::string condition = row_id + " IN (";
    for (std::size_t i = 0; i < unread.size(); ++i)
        condition += (i ? ", " : "") + std::to_string(unread[i]);
    return condition + ")";
}

// `condition` where it holds for no row unread: those rows are told apart by
// their row id before any other column of theirs is read.
std::string for_rows_read(const std::string &row_id, const std::vector<std::int64_t> &unread,
                          const std::string &condition)
{
    if (unread.empty())
        return condition;
    return "CASE WHEN " + unread_condition(row_id, unread) + " THEN 0 ELSE " + condition + " END";
}

}  // namespace

std::string thunderbird_query(bool has_lists, bool by_card, const std::string &row_id, int cards,
                              const std::vector<std::int64_t> &unread)
{
    const std::string lists = "card IN (SELECT uid FROM lists WHERE uid IS NOT NULL)";
    // Read from the table itself, never along an index: the rows are the
    // book, and a damaged index may lead a walk round in circles (and one
    // that holds the columns asked for would give its own order). A test
    // of a column for NULL reads nothing of its value.
    if (!by_card) {
        // In the order of the row ids, which is the table's own: a scan that
        // stops at a row goes on after it.
        return "SELECT card, " + row_id + ", name" + (has_lists ? ", " + lists : "") +
               " FROM properties NOT INDEXED WHERE card IS NOT NULL AND " + row_id + " >= ?1 ORDER BY " +
               row_id;
    }
    // Sorted, the name is the number of its property, of a few bytes: the
    // name's bytes as they are, as thunderbird_property_named() takes them,
    // whatever collation the table gives the column. Only then are values
    // of the older properties read, which may be numbers: typeof() tells,
    // without reading the value, at a cost that shows in a pass over every
    // row.
    std::string query =
        "SELECT card, " + row_id +
        ", CASE CAST(name AS TEXT) COLLATE BINARY WHEN '_vCard' THEN 1 WHEN 'DisplayName' "
        "THEN 2 WHEN 'FirstName' THEN 3 WHEN 'LastName' THEN 4 WHEN 'BirthYear' THEN 5 "
        "WHEN 'BirthMonth' THEN 6 WHEN 'BirthDay' THEN 7 ELSE 0 END, "
        "typeof(value) IN ('text', 'blob') FROM properties NOT INDEXED WHERE card IS NOT NULL";
    const std::string sorted_id =
        "length(CAST(card AS BLOB)) <= " + std::to_string(thunderbird_longest_sorted_id);
    std::string condition = sorted_id + (has_lists ? " AND NOT " + lists : "");
    // A card with a _vCard was given in the first pass, wherever its other
    // rows lie: sorted are the rows of the cards named, or else of the older
    // cards alone, the set of the others holding one uid each. Either way
    // the uids as they are, whatever collation.
    condition += " AND ";
    if (cards > 0) {
        condition += "CAST(card AS TEXT) COLLATE BINARY IN (?1";
        for (int i = 2; i <= cards; ++i)
            condition += ", ?" + std::to_string(i);
        condition += ")";
    } else {
        condition +=
            "CAST(card AS TEXT) COLLATE BINARY NOT IN (SELECT CAST(card AS TEXT) FROM properties "
            "NOT INDEXED WHERE " +
            for_rows_read(row_id, unread, "CAST(name AS TEXT) COLLATE BINARY = '_vCard' AND " + sorted_id) +
            ")";
    }
    query += " AND " + for_rows_read(row_id, unread, condition);
    return query + " ORDER BY +card, " + row_id;
}

std::string thunderbird_next_row_query(const std::string &row_id)
{
    return "SELECT " + row_id + " FROM properties NOT INDEXED WHERE card IS NOT NULL AND " + row_id +
           " >= ?1 ORDER BY " + row_id + " LIMIT 1";
}

std::string thunderbird_lists_query(const std::string &row_id)
{
    return "SELECT " + row_id + " FROM lists NOT INDEXED WHERE uid IS NOT NULL";
}
