// SPDX-License-Identifier: GPL-2.0-or-later
// Evolution Data Server's books: a local book keeps each contact's vCard in
// the vcard column of folder_id; the cache of a server's book in the ECacheOBJ
// column of ECacheObjects, where ECacheState 3 marks one deleted offline.
#pragma once

#include <string_view>

// A contact list (X-EVOLUTION-LIST:TRUE), which is no contact.
bool is_contact_list(std::string_view vcard);

// The vCards of the contacts, lists included; `has_state`: the cache has an
// ECacheState column, and so rows deleted offline.
const char *evolution_local_query();
const char *evolution_cache_query(bool has_state);
