// SPDX-License-Identifier: GPL-2.0-or-later
// What one run reads: with -a (or -l alone) every address book found, then
// each INPUT named; with neither, standard input.
#pragma once

#include "import/command_line.h"  // the options say which INPUTs and whether to search the books
#include "import/sources/books/finding.h"

#include <string>
#include <vector>

struct import_source {
    book_kind kind = book_kind::file;
    std::string name;  // as -l lists it: the book's, or the INPUT's file name
    std::string path;  // as read_input takes it; "-" for standard input
    // Found, not named: a folder of a program's without a vCard file in it is
    // an empty book, not a mistake.
    bool found = false;
    // How many levels of subfolders below a folder are read; -1 for all.
    int folder_depth = -1;
};

struct import_sources {
    std::vector<import_source> sources;
    std::vector<std::string> problems;  // "tarnel-import: ..." lines: found, but cannot be read
    bool searched = false;              // the address books were looked for
    std::vector<std::string> places;    // where a book may appear, for a watcher: see book_search
    // Of the places, the folders whose subfolders may be books.
    std::vector<std::string> book_parents;
    // The configs read to find the books, by device and inode (see book_search).
    std::vector<std::pair<dev_t, ino_t>> configs_read;

    // Looked for and not one found, not even one that cannot be read, and no
    // INPUT named beside them.
    bool none_found() const;
};

// An INPUT that is one of the books found is read once, as the book.
import_sources import_sources_of(const import_options &options, const book_environment &environment);

// "tarnel-import: no address book found" and where it looked, for standard error.
extern const char no_address_book_found[];
