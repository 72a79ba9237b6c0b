// SPDX-License-Identifier: GPL-2.0-or-later
// Where the user's address books are: Thunderbird's profiles, Evolution's
// books and caches, KDE's contacts folder, and the folders khard and
// vdirsyncer are set up with. Only looked for here, not read: a book is read
// as an INPUT of the same path is.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

constexpr int found_folder_depth = 4;  // folders below a folder a config names

enum class book_kind { thunderbird, evolution, kde, khard, vdirsyncer, file };

// "thunderbird", "evolution", "kde", "khard", "vdirsyncer", "file".
const char *book_kind_name(book_kind kind);

struct found_book {
    book_kind kind;
    std::string name;  // as the program shows it, such as "Personal Address Book"
    std::string path;  // a database file, or a folder of vCard files (kde, khard, vdirsyncer)
};

struct book_search {
    // Each book once, by device and inode, in a stable order: Thunderbird,
    // Evolution, KDE, khard, vdirsyncer, each in the order its programs show them.
    std::vector<found_book> books;
    // The folders and files whose change can add or remove a book, each once.
    // Many of them may not exist (yet): a book appears when they do.
    std::vector<std::string> places;
    // Of the places, the folders each of whose subfolders may be a book (Evolution's).
    std::vector<std::string> book_parents;
    // "tarnel-import: ..." lines, each a configuration or book that was found
    // but cannot be read. A place that does not exist is no problem.
    std::vector<std::string> problems;
    // Each config file opened (profiles.ini, prefs.js, ...), by device and
    // inode: the output must be none of them.
    std::vector<std::pair<dev_t, ino_t>> configs_read;
};

struct book_environment {
    // Absolute paths, or empty where not known; the XDG folders have their defaults applied.
    std::string home, data_home, config_home, cache_home;
    // The environment's variables, for the $VAR in khard's paths.
    std::function<const char *(const char *)> variable = [](const char *name) { return std::getenv(name); };
};

// From $HOME (the password database when it is not set or relative) and $XDG_DATA_HOME,
// $XDG_CONFIG_HOME and $XDG_CACHE_HOME; a relative XDG value is ignored, and
// the default (~/.local/share, ~/.config, ~/.cache) taken.
book_environment book_environment_from(const std::function<const char *(const char *)> &variable =
                                           [](const char *name) { return std::getenv(name); });

book_search find_address_books(const book_environment &environment);
