// SPDX-License-Identifier: GPL-2.0-or-later
// Real tarnel tiles on one private server, and tarnel-import run beside them:
// for the tests of which tiles an import reloads, and of the watcher.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/x_harness.h"

namespace live_tiles {

// A vCard of one person.
std::string card(const std::string &name, const std::string &birthday);

// How many times a whole line occurs in a text.
int count_lines(const std::string &text, const std::string &line);

class tiles {
public:
    tiles() = default;
    tiles(const tiles &) = delete;
    tiles &operator=(const tiles &) = delete;

    // build/tarnel with these arguments, from folder `cwd` when given; returns
    // once its first "Loaded N birthdays" line is out.
    harness::child_process &start(std::vector<std::string> args,
                                  const std::optional<std::filesystem::path> &cwd = std::nullopt);
    // Any program with these options, on this server unless they name
    // another display; returns at once.
    harness::child_process &start_program(harness::program_options options);

    // tarnel-import with these arguments, run to its end.
    harness::finished_run import(std::vector<std::string> args) const;
    harness::program_options import_options(std::vector<std::string> args) const;

    const harness::temp_dir &dir() const
    {
        return folder;
    }
    const harness::xvfb_server &server() const
    {
        return display;
    }

private:
    harness::xvfb_server display;
    harness::temp_dir folder;
    std::vector<std::unique_ptr<harness::child_process>> programs;  // ended in reverse, by their ids
};

// The arguments of /usr/bin/unshare that run a program in a pid namespace of
// its own that still sees our /proc (and end it with unshare): as root, or in
// a user namespace of its own. Empty, with the reason, where neither works.
std::vector<std::string> own_pid_namespace(const harness::temp_dir &dir, std::string &why_not);

// How many "Loaded N birthdays" lines a tile has written.
int loads(harness::child_process &tile);

}  // namespace live_tiles
