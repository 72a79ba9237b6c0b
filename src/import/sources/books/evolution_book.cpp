// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/evolution_book.h"

#include "import/cards/content_line.h"
#include "import/text.h"

bool is_contact_list(std::string_view vcard)
{
    constexpr std::string_view property = "X-EVOLUTION-LIST";
    while (!vcard.empty()) {
        const std::size_t end = vcard.find('\n');
        std::string_view line = vcard.substr(0, end);
        vcard.remove_prefix(end == std::string_view::npos ? vcard.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() <= property.size() ||
            !equals_ignoring_case(line.substr(0, property.size()), property))
            continue;
        const char next = line[property.size()];
        const std::size_t colon = line.find(':');
        if ((next == ':' || next == ';') && colon != std::string_view::npos &&
            equals_ignoring_case(trimmed(line.substr(colon + 1)), "TRUE"))
            return true;
    }
    return false;
}

// The rows as they lie in the table: an index of the uids, which holds the
// row ids too, would give them in the order of the uids.
std::string evolution_local_query(const std::string &row_id)
{
    return "SELECT " + row_id + " FROM folder_id NOT INDEXED";
}

std::string evolution_cache_query(bool has_state, const std::string &row_id)
{
    return "SELECT " + row_id + " FROM ECacheObjects NOT INDEXED" +
           (has_state ? " WHERE ECacheState IS NOT 3" : "");
}
