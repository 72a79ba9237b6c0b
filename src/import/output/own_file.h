// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the file at -o may be replaced: a file that someone else wrote, or
// one whose lines were changed after tarnel-import wrote it, may hold
// birthdays kept by hand, and stays as it is.
#pragma once

#include <string>

enum class output_owner {
    nobody,      // nothing to keep: no file, an empty one, or one that is written into, never replaced
    importer,    // written by tarnel-import, its lines as it wrote them (or written before it kept a digest)
    someone,     // not written by tarnel-import
    hand,        // written by tarnel-import, its lines changed since
    unreadable,  // cannot be read to tell
};

struct output_check {
    output_owner owner = output_owner::nobody;
    std::string error;  // unreadable: why, as strerror says it
};

// Reads the file at `path` (a link followed) in pieces, so that a file of any
// size takes little memory; a pipe or a device in its place is not opened.
output_check check_output(const std::string &path);

// Whether a pass may replace the file so judged.
inline bool may_replace(const output_check &check)
{
    return check.owner == output_owner::nobody || check.owner == output_owner::importer;
}

// Where a user may keep the birthdays of the file at `path`: beside it, as
// "mine", named as `path` names its folder.
std::string place_beside(const std::string &path);

// The one line (without "tarnel-import: " and "\n") that says why the file
// stays, and how to keep its birthdays: `shown` is the file as messages show
// it, `shown_beside` its place_beside likewise; without it, only why.
std::string kept_reason(const output_check &check, const std::string &shown, const std::string &shown_beside);
