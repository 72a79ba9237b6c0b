// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the command line into settings, and the data file's default place.
#pragma once

// Fills settings, opens the display connection into dock, or ends the process.
void read_command_line(int argc, char **argv);

// Writes "<home of the effective user>/.tarnel/data" into data_path, or ends the process.
void default_data_path();
