// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/listing.h"

#include "import/inputs.h"
#include "import/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

std::string counted(std::size_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

void show_messages(import_run &run)
{
    std::fputs(run.messages.c_str(), stderr);
    run.messages.clear();
}

void read_source(const import_source &source, import_run &run)
{
    input_handlers handlers;
    handlers.read = [&](const std::string &name, int fd, bool in_folder) {
        import_vcard_input(
            run, name,
            [fd](char *buffer, std::size_t size) { return static_cast<long>(read(fd, buffer, size)); },
            in_folder);
        show_messages(run);
    };
    handlers.failed = [&](const std::string &message) {
        input_failed(run, message);
        show_messages(run);
    };
    handlers.skipped = [&](const std::string &message) {
        input_skipped(run, message);
        show_messages(run);
    };
    read_input(source.path, handlers, source.found);
}

}  // namespace

std::string listing_line(const import_source &source, const import_run &run)
{
    std::string line = std::string(book_kind_name(source.kind)) + '\t' + escaped_controls(source.name) +
                       '\t' + escaped_controls(source.path) + '\t';
    if (run.failed)
        return line + "cannot be read\n";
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
        run.romanize = std::move(romanize);
        run.encoding = options.utf8 ? name_encoding::utf8 : name_encoding::latin1;
        run.today = local_today();
        read_source(source, run);
        romanize = std::move(run.romanize);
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
