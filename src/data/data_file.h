// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the data file: choosing its reader by its first bytes.
#pragma once

#include <cstdio>

struct rejected_lines;

// Reads the open stream, positioned at its start, into the list with the
// reader its first bytes call for: the vCard reader when it starts with exactly
// "BEGIN:VCARD", the plain one otherwise. The list is not emptied first.
// Returns the number of birthdays loaded. `rejected` bounds the plain
// reader's messages (see plain_reader.h).
int read_data_stream(std::FILE *stream, rejected_lines *rejected = nullptr);

// Empties the list and reloads it from settings.data_path; reports the count,
// or ends the process when the file cannot be opened or holds no birthday.
void load_data_file();
