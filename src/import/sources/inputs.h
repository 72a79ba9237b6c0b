// SPDX-License-Identifier: GPL-2.0-or-later
// The files an INPUT names: standard input for "-", the ".vcf" files of a
// folder and its subfolders in name order, or the file itself.
#pragma once

#include <functional>
#include <string>

struct input_handlers {
    // A file opened for reading (the descriptor is closed afterwards), with the
    // name messages give it; `in_folder` for one found inside a folder.
    std::function<void(const std::string &name, int fd, bool in_folder)> read;
    // Something that cannot be read, so the import is not whole; the message names it.
    std::function<void(const std::string &message)> failed;
    // A file in a folder that is passed over, which the import can do without.
    std::function<void(const std::string &message)> skipped;
    // Only files and folders, for a watcher that reads its inputs again and
    // again: a named pipe or a device named as an input fails the import, and
    // is opened without waiting for a writer.
    bool files_and_folders_only = false;
};

// Reads what the argument names. Inside a folder only regular files are
// opened: a pipe or a device there is reported and passed over, as is a file
// that cannot be opened or a link whose target cannot be reached; a subfolder
// that cannot be read fails the import. Entries that are neither .vcf files
// nor folders are passed over before any look that follows a link. Names in
// messages have their control bytes escaped. A folder without a .vcf file
// fails the import too. A path `found` as an address book, not named, is
// opened only as a regular file or a folder (a pipe put in its place would
// never end), and its folder may be empty: a program's folder of contacts
// that holds none yet. A `depth` of 0 or more reads only so many levels of
// subfolders below a folder, and passes over deeper ones unlooked at.
void read_input(const std::string &argument, const input_handlers &handlers, bool found = false,
                int depth = -1);
