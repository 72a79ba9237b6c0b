// SPDX-License-Identifier: GPL-2.0-or-later
// vCard data files: the FN, BDAY and END:VCARD lines of each card.
#pragma once

#include <cstdio>

// Reads the stream to its end into the list, one birthday per complete card,
// silently. Returns the number of birthdays loaded.
int read_vcard_file(std::FILE *stream);
