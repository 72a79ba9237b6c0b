// SPDX-License-Identifier: GPL-2.0-or-later
// One whole import: every input read, the birthdays sorted, and the data file
// written to the output or standard output. A watcher runs it again and again,
// so it keeps nothing between runs but the romanizer's cache.
#pragma once

#include "import/cards/romanize.h"
#include "import/command_line.h"
#include "import/importer.h"
#include "import/output/plain_output.h"
#include "import/sources/import_sources.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Gets the messages as they come: whole lines, each "tarnel-import: ...\n".
using message_sink = std::function<void(const std::string &lines)>;

// A watcher keeps the file as it is when the birthdays are the same.
enum class when_to_write { always, when_changed };

struct import_outcome {
    std::vector<plain_line> lines;    // sorted, each once
    std::string text;                 // the data file; empty when there was nothing to write
    bool failed = false;              // the exit status is 1
    bool replaced = false;            // the output file was replaced
    bool unchanged = false;           // when_changed: the file holds these birthdays already, and stays
    bool kept_by_hand = false;        // the file is someone else's, or was changed since: it stays
    std::size_t written = 0;          // birthdays written, to the file or standard output
    std::string summary;              // "tarnel-import: 9 cards read, ...\n", not yet shown
    std::vector<std::string> places;  // with -a: the folders and files where a book may appear
    // What was read, for a watcher to watch; and of the places, the folders
    // whose subfolders may be books.
    std::vector<import_source> inputs_read;
    std::vector<std::string> book_parents;
};

// An SQLite book, where SQLite keeps its -wal beside it: its folder by device
// and inode, so that any path to the folder leads there, and its own name.
struct book_place {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::string path;  // the book's own path, a link's target
};

// What a pass read, which the output must be none of.
struct read_files {
    // Every file, standard input and the configs that tell where books are
    // included, by device and inode.
    std::set<std::pair<dev_t, ino_t>> files;
    std::vector<book_place> books;
};

// Adds what one source holds to the run, its messages to `report` as they
// come; each file read is added to `files_read` when given. With
// `files_and_folders_only` (a watcher) a named pipe or device fails the run.
void read_source(import_run &run, const import_source &source, const message_sink &report,
                 read_files *files_read = nullptr, bool files_and_folders_only = false);

// Of each input and each book so many problems are named, and the rest counted
// in one line, more_problems(): "tarnel-import: and 4990 more problems in /\n".
constexpr std::size_t named_problems = 10;
constexpr std::string_view more_problems_start = "tarnel-import: and ";
std::string more_problems(std::size_t count, const std::string &input);

// Reads the inputs of `options` (standard input when there are none), and
// with -a the address books found then, and writes what it finds. The
// messages, failures included, go to `report`; the summary line is left to
// the caller.
import_outcome run_import_pass(const import_options &options, romanizer &romanize, const message_sink &report,
                               when_to_write when = when_to_write::always);

// The two data file texts hold the same lines, the opening comment aside.
bool same_birthdays(std::string_view a, std::string_view b);

// A path as the user would type it, under the home folder from "~".
std::string shown_from_home(const std::string &path);

// Standard output in full, or a message on standard error and false.
bool write_standard_output(const std::string &text);
