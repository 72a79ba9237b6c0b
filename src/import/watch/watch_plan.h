// SPDX-License-Identifier: GPL-2.0-or-later
// Which folders a watcher asks inotify about, and which of their entries
// matter, for what it reads: a file by its folder (an editor or a sync tool
// replaces it by rename), with the -wal and -journal files beside an SQLite
// book; a folder with every subfolder; a place where books are found. Each is
// watched from its parent too, so that its removal, its return, or a change
// of its permissions is seen; a path that does not exist is watched from the
// nearest folder above it that does.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

enum class target_kind {
    input,  // named on the command line: a folder is read with its subfolders, anything else as a file
    place,  // a folder or a file whose entries tell where books are
};

struct watch_target {
    std::string path;
    target_kind kind = target_kind::input;
    bool operator==(const watch_target &) const = default;
};

struct folder_interest {
    bool every_entry = false;     // any entry that changes matters
    bool in_tree = false;         // a subfolder of a folder input: a new subfolder is watched at once
    std::set<std::string> names;  // otherwise only these entries
    bool operator==(const folder_interest &) const = default;
};

// By folder path, as it can be handed to inotify.
using watch_plan = std::map<std::string, folder_interest>;

// Looks at the file system as it is now.
watch_plan plan_watches(const std::vector<watch_target> &targets);

// Whether a change of the entry `name` in a folder of this interest matters.
bool entry_matters(const folder_interest &interest, const std::string &name);
