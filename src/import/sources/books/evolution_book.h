// SPDX-License-Identifier: GPL-2.0-or-later
// Evolution Data Server's books: a local book keeps each contact's vCard in
// the vcard column of folder_id; the cache of a server's book in the ECacheOBJ
// column of ECacheObjects, where ECacheState 3 marks one deleted offline.
#pragma once

#include <string>
#include <string_view>

// A contact list (X-EVOLUTION-LIST:TRUE), which is no contact.
bool is_contact_list(std::string_view vcard);

// The tables and columns of the contacts' vCards: a local book's, a server's cache's.
constexpr const char *evolution_local_table = "folder_id", *evolution_local_column = "vcard";
constexpr const char *evolution_cache_table = "ECacheObjects", *evolution_cache_column = "ECacheOBJ";

// The row ids (by the name `row_id`) of the contacts, lists included.
// `has_state`: the cache has an ECacheState column, and so rows deleted
// offline.
std::string evolution_local_query(const std::string &row_id);
std::string evolution_cache_query(bool has_state, const std::string &row_id);
