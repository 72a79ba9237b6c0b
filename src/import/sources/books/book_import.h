// SPDX-License-Identifier: GPL-2.0-or-later
// Address books as inputs: a file that starts as an SQLite database does is
// read as a book, whatever its name, through a private copy.
#pragma once

#include "import/importer.h"  // a book's cards are added to the run, as a file's are

#include <string>

class book_database;

// Whether the open file is a regular file whose first bytes are SQLite's
// header; the descriptor's offset is kept.
bool is_sqlite_file(int fd);

// Reads the book open as `fd`, named `name`: copied with its -wal or -journal
// into a private folder, opened there, its contacts read through the vCard
// reader, and the copy removed. A book that cannot be read, or a database that
// holds no book, fails the run, and nothing of it is kept.
void import_book_file(import_run &run, const std::string &name, int fd);

// The same for a database already open.
void import_book(import_run &run, const std::string &name, const book_database &book);
