// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/listing.h"

#include "import/import_pass.h"
#include "import/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The plural "s" goes on for every count but 1, so 0 gives "0 cards" and 1 gives "1 card".
std::string counted(std::size_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

}  // namespace

std::string listing_line(const import_source &source, const import_run &run)
{
    std::string line = std::string(book_kind_name(source.kind)) + '\t' + escaped_controls(source.name) +
                       '\t' + escaped_controls(source.path) + '\t';
    // A failed source ends its line at the fourth field; the fifth, for birthdays, is then absent
    // rather than empty.
    if (run.failed)
        return line + "cannot be read\n";
    // sorted_unique works on a copy, so the run keeps its lines. Two cards that give the same name
    // and date show as "2 cards" and "1 birthday".
    return line + counted(static_cast<std::size_t>(run.cards), "card") + '\t' +
           counted(sorted_unique(run.lines).size(), "birthday") + '\n';
}

int list_sources(const import_sources &sources, const import_options &options, romanizer &romanize)
{
    bool failed = false;
    for (const std::string &problem : sources.problems) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        failed = true;
    }
    if (sources.none_found()) {
        std::fprintf(stderr, "%s\n", no_address_book_found);
        failed = true;
    }
    for (const import_source &source : sources.sources) {
        import_run run;
        // The romanizer can only be moved, and it carries the chosen transform and the runs
        // already converted. It has to come back after the read, or the next source would start
        // with a moved-from one.
        run.romanize = std::move(romanize);
        run.encoding = options.utf8 ? name_encoding::utf8 : name_encoding::latin1;
        run.today = local_today();
        read_source(run, source, [](const std::string &lines) { std::fputs(lines.c_str(), stderr); });
        romanize = std::move(run.romanize);
        // One unreadable source marks the whole listing as failed, but the loop goes on to the
        // rest.
        failed = failed || run.failed;
        const std::string line = listing_line(source, run);
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Each line as it is known: a slow book keeps the others in view.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "tarnel-import: cannot write standard output: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return failed ? 1 : 0;
}
