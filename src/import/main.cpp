// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import: the birthdays of vCard files as a tarnel data file.
#include "import/atomic_file.h"
#include "import/command_line.h"
#include "import/import_sources.h"
#include "import/importer.h"
#include "import/inputs.h"
#include "import/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void show_messages(import_run &run)
{
    std::fputs(run.messages.c_str(), stderr);
    run.messages.clear();
}

// Standard output in full, or a message and false.
bool write_standard_output(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tarnel-import: cannot write standard output: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// What became of the output when nothing is written.
std::string output_untouched(const std::string &output)
{
    if (output.empty())
        return "nothing is written to standard output";
    struct stat status;
    return output + (stat(output.c_str(), &status) == 0 ? " is left as it was" : " is not created");
}

bool is_one_of(const std::string &path, const std::set<std::pair<dev_t, ino_t>> &files)
{
    struct stat status;
    return !path.empty() && stat(path.c_str(), &status) == 0 && files.count({status.st_dev, status.st_ino});
}

}  // namespace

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

    import_run run;
    if (!options.transform.empty()) {
        std::optional<romanizer> chosen = romanizer::with_transform(options.transform);
        if (!chosen) {
            std::fprintf(stderr, "tarnel-import: ICU has no transform '%s' (try 'tarnel-import --help')\n",
                         options.transform.c_str());
            return 2;
        }
        run.romanize = std::move(*chosen);
    }
    run.encoding = options.utf8 ? name_encoding::utf8 : name_encoding::latin1;
    run.today = local_today();
    const import_sources sources = import_sources_of(options, book_environment_from());
    if (options.list_books)
        return list_sources(sources, [&] {
            import_run fresh;
            fresh.encoding = run.encoding;
            fresh.today = run.today;
            if (!options.transform.empty())
                fresh.romanize = std::move(*romanizer::with_transform(options.transform));
            return fresh;
        });
    // A book found that cannot be read: the import is not whole.
    for (const std::string &problem : sources.problems) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        run.failed = true;
    }
    // Every file read, standard input included, by device and inode: the output must be none of them.
    std::set<std::pair<dev_t, ino_t>> files_read;
    input_handlers handlers;
    handlers.read = [&](const std::string &name, int fd, bool in_folder) {
        struct stat status;
        if (fstat(fd, &status) == 0)
            files_read.insert({status.st_dev, status.st_ino});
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
    for (const import_source &source : sources.sources)
        read_input(source.path, handlers, source.found);

    // Moved, not copied: with many birthdays these lines are most of the memory.
    const std::vector<plain_line> lines = sorted_unique(std::move(run.lines));
    std::size_t written = 0;
    if (sources.none_found()) {
        run.failed = true;
        std::fprintf(stderr, "%s, so %s\n", no_address_book_found, output_untouched(options.output).c_str());
    } else if (run.failed) {
        std::fprintf(stderr, "tarnel-import: not every input could be read, so %s\n",
                     output_untouched(options.output).c_str());
    } else if (is_one_of(options.output, files_read)) {
        // Surely a slip: the data file would take the place of an address book.
        run.failed = true;
        std::fprintf(stderr, "tarnel-import: %s is also an input, so it is left as it was\n",
                     options.output.c_str());
    } else if (lines.empty()) {
        run.failed = true;
        std::fprintf(stderr, "tarnel-import: no birthday to write, so %s\n",
                     output_untouched(options.output).c_str());
    } else {
        const std::string text = data_file_text(lines, run.today);
        if (options.output.empty()) {
            run.failed = !write_standard_output(text);
        } else {
            const replacement result = replace_file(options.output, text);
            if (!result.warning.empty())
                std::fprintf(stderr, "tarnel-import: %s\n", result.warning.c_str());
            if (!result.error.empty()) {
                std::fprintf(stderr, "tarnel-import: %s\n", result.error.c_str());
                run.failed = true;
            }
            if (result.replaced)
                written = lines.size();
        }
        if (options.output.empty() && !run.failed)
            written = lines.size();
    }
    std::fputs(summary_line(run, written).c_str(), stderr);
    return run.failed ? 1 : 0;
}
