// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import: the birthdays of address books and vCard files as a tarnel data file.
#include "import/command_line.h"
#include "import/import_pass.h"
#include "import/listing.h"
#include "import/output/atomic_file.h"
#include "import/sources/import_sources.h"
#include "import/text.h"
#include "import/tiles/tile_reload.h"
#include "import/watch/watcher.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

// Picks one of these ways to run from the arguments: print the help or version text, list the
// sources, watch the inputs, or make a single import pass that may reload tiles. A usage error, an
// output that cannot be watched and an unknown transform each end with 2 before listing, watching
// or the pass begins, while a failed pass or a failed write of the help text ends with 1. One
// romanizer is set up first and lent to whichever work follows.
int main(int argc, char **argv)
{
    const import_command_line command_line = read_import_command_line(argc, argv);
    switch (command_line.command) {
    case import_command::help:
        return write_standard_output(import_usage_text) ? 0 : 1;
    case import_command::version:
        return write_standard_output(import_version_text) ? 0 : 1;
    case import_command::usage_error:
        std::fprintf(stderr, "tarnel-import: %s (try 'tarnel-import --help')\n", command_line.error.c_str());
        return 2;
    case import_command::run:
        break;
    }
    const import_options &options = command_line.options;
    // Each pass compares the file and replaces it: a pipe, a device or a descriptor can be neither.
    if (options.watch) {
        // An empty reason lets the watch go on; a path that does not exist yet gives one too.
        if (const std::string why = why_not_replaceable(options.output); !why.empty()) {
            std::fprintf(stderr,
                         "tarnel-import: option '--watch' needs a file to replace, and %s %s (try "
                         "'tarnel-import --help')\n",
                         escaped_controls(options.output).c_str(), why.c_str());
            return 2;
        }
    }

    romanizer romanize;
    // With no transform named, the default romanizer stays in use; an unknown name ends the run
    // instead of falling back to it.
    if (!options.transform.empty()) {
        std::optional<romanizer> chosen = romanizer::with_transform(options.transform);
        if (!chosen) {
            std::fprintf(stderr, "tarnel-import: ICU has no transform '%s' (try 'tarnel-import --help')\n",
                         options.transform.c_str());
            return 2;
        }
        romanize = std::move(*chosen);
    }
    // Tested before the watch, so with both options set the run lists and returns.
    if (options.list_books)
        return list_sources(import_sources_of(options, book_environment_from()), options, romanize);
    if (options.watch)
        return watch_inputs(options, romanize);
    const import_outcome outcome = run_import_pass(
        options, romanize, [](const std::string &lines) { std::fputs(lines.c_str(), stderr); });
    std::fputs(outcome.summary.c_str(), stderr);
    // Tile trouble is only reported on standard error and leaves the exit status to the pass.
    if (outcome.replaced && options.reload) {
        const reload_outcome tiles = reload_tiles_of(options.output);
        if (!tiles.reachable)
            std::fputs(tiles_unreachable_text, stderr);
        else if (tiles.reloaded > 0)
            std::fprintf(stderr, "tarnel-import: reloaded %d tile(s)\n", tiles.reloaded);
    }
    return outcome.failed ? 1 : 0;
}
