// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the data file: choosing its reader by its first bytes.
#pragma once

// Empties the list and reloads it from settings.data_path; reports the count,
// or ends the process when the file cannot be opened or holds no birthday.
void load_data_file();
