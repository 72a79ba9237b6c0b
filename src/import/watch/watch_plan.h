// SPDX-License-Identifier: GPL-2.0-or-later
// Which folders a watcher asks inotify about, and which of their entries
// matter, for what it reads: a file itself, for its writes, and by its
// folder (an editor or a sync tool replaces it by rename), with the -wal and
// -journal files beside an SQLite book; a symbolic link also by the folder
// of each link on its way and of the file it ends at; a folder with its
// subfolders, where only .vcf files and folders count; a place where books
// are found, for the entries that tell of a book. Each is watched from its
// parent too, so that its removal, its return, or a change of its
// permissions is seen; a path that does not exist is watched from the
// nearest folder above it that does. The importer's own temporary files and
// folders never count: those named as it names them, in the folders where it
// makes them.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class target_kind {
    input,  // named on the command line: a folder is read with every subfolder, anything else as a file
    found_folder,   // a folder a config names: read to found_folder_depth below it
    place,          // a folder or a file whose named entries tell where books are
    book_parent,    // a folder each of whose subfolders may hold a book
    output_folder,  // the output's folder: the next pass makes it again when it goes
};

struct watch_target {
    std::string path;
    target_kind kind = target_kind::input;
    bool operator==(const watch_target &) const = default;
};

// Subfolders without end, for a folder named on the command line.
constexpr int whole_tree = 1 << 20;

struct folder_interest {
    std::set<std::string> names;  // these entries matter
    std::set<std::string> gone;   // these matter when they go
    bool subfolders = false;      // a subfolder matters
    int tree_depth = -1;          // read with its subfolders, so many levels of them; -1: not read so
    std::set<std::string> files;  // of `names`, the files read that are watched themselves, for their writes
    bool operator==(const folder_interest &) const = default;
};

// By folder path, as it can be handed to inotify.
using watch_plan = std::map<std::string, folder_interest>;

using file_id = std::pair<dev_t, ino_t>;

// Where the importer makes its own temporary files and folders: the output's
// temporary file beside it, a book's copy in the temporary root ($TMPDIR or /tmp).
struct own_folders {
    std::string output_folder;
    std::string temporary_root;
};

// The folders read with their subfolders, at the top: where a walk begins.
struct tree_root {
    std::string path;
    int depth = whole_tree;
    bool operator==(const tree_root &) const = default;
};

// What the targets need watched, but for the folders below a tree's root:
// those are walked apart, and kept up to date from the events.
struct plan_outline {
    watch_plan folders;
    std::vector<tree_root> trees;
};

// Looks at the file system as it is now. `links` are .vcf links found in
// trees: the files they lead to are watched themselves.
plan_outline outline_watches(const std::vector<watch_target> &targets,
                             const std::set<std::string> &links = {});

// One walk of a tree, or of a part of one.
struct tree_walk {
    watch_plan folders;  // each with its tree_depth
    std::map<std::string, file_id> ids;
    std::set<std::string> links;       // .vcf links, whose targets may be elsewhere
    std::set<std::string> unreadable;  // folders that could not be listed
    bool has_cards = false;            // a .vcf file, a link or a folder that cannot be read: it counts
};

// Walks the folder and its subfolders to `depth` levels, each once, links to
// folders followed as the reader follows them, and none of `known`.
// `before_listing` is called with each folder before it is read, so that a
// watch set there sees whatever comes after the reading.
// The importer's own entries there are passed over.
tree_walk walk_tree(const std::string &root, int depth, const std::set<file_id> &known,
                    const std::function<void(const std::string &folder)> &before_listing = {},
                    const own_folders &own = {});

// The entries one .vcf link needs: itself and each link on its way, by
// their folders, and the file it leads to, watched itself.
watch_plan link_entries(const std::string &link);

// The whole plan at once: the outline and every tree walked.
watch_plan plan_watches(const std::vector<watch_target> &targets);

// Whether a name is one the importer gives its own temporary files and folders.
bool is_own_name(std::string_view name);

// Whether the entry `name` of `folder` is one the importer made: named as
// its own, in the folder where it makes that kind. A user's folder named so
// elsewhere is the user's.
bool is_own_entry(const own_folders &own, const std::string &folder, std::string_view name);

// Whether a folder of vCard files is read for this entry.
bool is_card_name(std::string_view name);

// Whether a change of the entry `name` in a folder of this interest matters,
// the entry being a folder or not. (A folder made or gone in a tree is told
// apart by the watcher, which looks at what it holds.)
bool entry_matters(const folder_interest &interest, const std::string &name, bool is_folder, bool goes);
