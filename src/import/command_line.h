// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import's command line: options and inputs, or what is wrong with them.
#pragma once

#include <string>
#include <vector>

struct import_options {
    std::string output;               // empty: standard output
    bool utf8 = false;                // names in UTF-8, not ISO 8859-1
    std::string transform;            // ICU transform ID for names; empty: the choice by script
    std::vector<std::string> inputs;  // empty: standard input, unless the address books are read
    bool address_books = false;       // read every address book found too
    bool list_books = false;          // list what would be read, and write nothing
    bool watch = false;               // write the output again whenever an input changes
    bool reload = true;               // SIGHUP to the tiles that show the output, once it is replaced
};

enum class import_command { run, help, version, usage_error };

struct import_command_line {
    import_command command = import_command::run;
    import_options options;
    std::string error;  // for a usage error: what is wrong, for example "unknown option '--foo'"
};

extern const char import_usage_text[];
extern const char import_version_text[];

import_command_line read_import_command_line(int argc, char **argv);
