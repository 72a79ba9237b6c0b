// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/import_pass.h"

#include "import/cards/content_line.h"
#include "import/cards/line_source.h"
#include "import/importer.h"
#include "import/output/atomic_file.h"
#include "import/output/own_file.h"
#include "import/sources/books/book_import.h"
#include "import/sources/inputs.h"
#include "import/sources/plain_list.h"
#include "import/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What became of the output when nothing is written.
std::string output_untouched(const std::string &output)
{
    if (output.empty())
        return "nothing is written to standard output";
    struct stat status;
    return escaped_controls(output) +
           (stat(output.c_str(), &status) == 0 ? " is left as it was" : " is not created");
}

// The folder that holds the file `path` names, by device and inode, and the
// file's name there: where a file would be that does not exist yet. False
// when the folder is not there.
bool place_of(const std::string &path, book_place &place)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat status;
    if (path.empty() || stat(folder.c_str(), &status) != 0)
        return false;
    place = {status.st_dev, status.st_ino, path.substr(slash + 1), path};
    return true;
}

// SQLite's files beside a book, its newest cards among them. The -shm is
// only an index, but the book's program shares it while the book is open.
constexpr std::array<std::string_view, 3> companions = {"-wal", "-journal", "-shm"};

// Whether `output` is a file read, or one of the files SQLite keeps beside a
// book read: by its folder and name, as the path or as a link leads, and
// where they exist by device and inode. A bind mount or a link to the
// book's folder is the same folder.
bool is_an_input(const std::string &output, const read_files &read)
{
    if (output.empty())
        return false;
    struct stat status;
    const bool exists = stat(output.c_str(), &status) == 0;
    if (exists && read.files.count({status.st_dev, status.st_ino}))
        return true;
    if (read.books.empty())
        return false;
    std::vector<book_place> places(1);
    if (!place_of(output, places[0]))
        places.clear();
    if (const std::string target = final_path(output); !target.empty() && target != output)
        if (book_place place; place_of(target, place))
            places.push_back(std::move(place));
    for (const book_place &book : read.books)
        for (const std::string_view suffix : companions) {
            const std::string companion = book.name + std::string(suffix);
            for (const book_place &place : places)
                if (place.device == book.device && place.inode == book.inode && place.name == companion)
                    return true;
            struct stat companion_status;
            if (exists && stat((book.path + std::string(suffix)).c_str(), &companion_status) == 0 &&
                companion_status.st_dev == status.st_dev && companion_status.st_ino == status.st_ino)
                return true;
        }
    return false;
}

// Where SQLite looks for the companions of the book open as `fd`: beside the
// file itself, a link's target. False when /proc cannot tell.
bool book_location(int fd, book_place &place)
{
    char *resolved = realpath(("/proc/self/fd/" + std::to_string(fd)).c_str(), nullptr);
    if (!resolved)
        return false;
    const std::string location = resolved;
    std::free(resolved);
    return place_of(location, place);
}

}  // namespace

std::string shown_from_home(const std::string &path)
{
    const char *variable = std::getenv("HOME");
    std::string home = variable ? variable : "";
    while (home.size() > 1 && home.ends_with('/'))
        home.pop_back();
    if (home.size() > 1 && home.starts_with('/') && (path == home || path.starts_with(home + "/")))
        return escaped_controls("~" + path.substr(home.size()));
    return escaped_controls(path);
}

namespace {

// Whether the file at `path` would be read as an input: a vCard file, or a
// list in the tile's format. Only then does moving it aside and naming it
// keep its birthdays; a config named by a slip of -o gets no such advice,
// which would break its program. Read in pieces, with little memory.
bool could_be_an_input(const std::string &path, const calendar_date &today)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const read_bytes read = [fd](char *buffer, std::size_t size) {
        return static_cast<long>(::read(fd, buffer, size));
    };
    bool answer = false;
    {
        line_source source(read, 1024);
        physical_line line;
        while (!answer && source.next(line))
            answer = equals_ignoring_case(trimmed(line.text), "BEGIN:VCARD");
        answer = answer || source.read_error() != 0;
    }
    if (!answer) {
        const plain_list_counts counts =
            lseek(fd, 0, SEEK_SET) == 0 ? read_plain_list(read, today) : plain_list_counts{.error = errno};
        answer = counts.error != 0 || is_plain_list(counts);
    }
    close(fd);
    return answer;
}

std::string_view without_comment(std::string_view text)
{
    if (!text.starts_with("# Written by "))
        return text;
    const std::size_t end = text.find('\n');
    return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
}

// Whether the file holds the same birthdays as `text`. Only a little more is
// read than `text` is long: a longer file differs.
bool holds_already(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    std::string content;
    const std::size_t limit = text.size() + 64;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) <= limit) {
        content.resize(limit);
        std::size_t filled = 0;
        ssize_t got;
        while (filled < limit && (got = read(fd, content.data() + filled, limit - filled)) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                close(fd);
                return false;
            }
            filled += static_cast<std::size_t>(got);
        }
        content.resize(filled);
    }
    close(fd);
    return same_birthdays(content, text);
}

// What a pipe named as an input gave, for a second reading as a plain list,
// in pieces: never copied again as it grows. It is given
// up once a vCard begins in it, which no plain list holds, or once it would
// grow past a card's size: memory stays within what a card may take.
struct pipe_copy {
    std::vector<std::string> pieces;
    std::size_t size = 0;
    std::size_t limit = 0;
    std::string tail;  // the last bytes, for a BEGIN:VCARD that two reads split
    bool given_up = false;
};

void keep(pipe_copy &copy, std::string_view got)
{
    if (copy.given_up)
        return;
    constexpr std::string_view begin = "begin:vcard";
    constexpr std::size_t kept = begin.size() - 1;
    const auto last = [](std::string_view text, std::size_t count) {
        return text.substr(text.size() - std::min(text.size(), count));
    };
    const auto begins = [&](std::string_view text) {
        return std::search(text.begin(), text.end(), begin.begin(), begin.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }) != text.end();
    };
    if (begins(copy.tail + std::string(got.substr(0, kept))) || begins(got) ||
        copy.size + got.size() > copy.limit) {
        copy.given_up = true;
        std::vector<std::string>().swap(copy.pieces);
        return;
    }
    copy.size += got.size();
    copy.tail = std::string(last(copy.tail + std::string(last(got, kept)), kept));
    // In pieces of a fixed size, however little each read gives.
    constexpr std::size_t piece_size = std::size_t(1) << 16;
    while (!got.empty()) {
        if (copy.pieces.empty() || copy.pieces.back().size() == piece_size)
            copy.pieces.emplace_back().reserve(piece_size);
        std::string &piece = copy.pieces.back();
        const std::size_t count = std::min(got.size(), piece_size - piece.size());
        piece.append(got.substr(0, count));
        got.remove_prefix(count);
    }
}

// Reads the copy from its start.
read_bytes from_copy(const std::shared_ptr<pipe_copy> &copy)
{
    return [copy, piece = std::size_t(0), at = std::size_t(0)](char *buffer, std::size_t size) mutable {
        std::size_t filled = 0;
        while (filled < size && piece < copy->pieces.size()) {
            const std::string &bytes = copy->pieces[piece];
            const std::size_t count = std::min(size - filled, bytes.size() - at);
            std::memcpy(buffer + filled, bytes.data() + at, count);
            filled += count;
            at += count;
            if (at == bytes.size()) {
                ++piece;
                at = 0;
            }
        }
        return static_cast<long>(filled);
    };
}

}  // namespace

bool same_birthdays(std::string_view a, std::string_view b)
{
    return without_comment(a) == without_comment(b);
}

bool write_standard_output(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tarnel-import: cannot write standard output: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void read_source(import_run &run, const import_source &source, const message_sink &report,
                 read_files *files_read, bool files_and_folders_only)
{
    // Of one input or one book, the first problems are named and the rest
    // counted: a book read from "/" may have thousands, the same at every pass.
    // What fails the import is named too, its first ones, after as many skipped.
    std::size_t named = 0, failures_named = 0, more = 0;
    auto show_messages = [&](bool failure = false) {
        std::string lines;
        for (std::size_t start = 0; start < run.messages.size();) {
            std::size_t end = run.messages.find('\n', start);
            end = end == std::string::npos ? run.messages.size() : end + 1;
            if (named < named_problems || (failure && failures_named < named_problems)) {
                lines.append(run.messages, start, end - start);
                ++named;
                failures_named += failure ? 1 : 0;
            } else {
                ++more;
            }
            start = end;
        }
        if (!lines.empty())
            report(lines);
        run.messages.clear();
    };
    input_handlers handlers;
    handlers.files_and_folders_only = files_and_folders_only;
    handlers.read = [&](const std::string &name, int fd, bool in_folder) {
        struct stat status;
        if (files_read && fstat(fd, &status) == 0)
            files_read->files.insert({status.st_dev, status.st_ino});
        // A named file that is an SQLite database is an address book; in a
        // folder only .vcf files are opened, and they are read as vCard files.
        if (!in_folder && is_sqlite_file(fd)) {
            if (files_read)
                if (book_place place; book_location(fd, place))
                    files_read->books.push_back(std::move(place));
            const bool failed_before = run.failed;
            import_book_file(run, name, fd);
            show_messages(run.failed && !failed_before);
            return;
        }
        read_bytes from_fd = [fd](char *buffer, std::size_t size) {
            return static_cast<long>(read(fd, buffer, size));
        };
        // A named input without a vCard may be a plain list, read again from
        // where it began: a file by its offset, a pipe from a copy of what it gave.
        read_again again;
        if (const off_t start = in_folder ? -1 : lseek(fd, 0, SEEK_CUR); start >= 0) {
            again = [fd, start, from_fd]() -> read_bytes {
                if (lseek(fd, start, SEEK_SET) != start)
                    return {};
                return from_fd;
            };
        } else if (!in_folder) {
            auto copy = std::make_shared<pipe_copy>();
            copy->limit = run.card_limit;
            from_fd = [fd, copy](char *buffer, std::size_t size) {
                const long got = static_cast<long>(read(fd, buffer, size));
                if (got > 0)
                    keep(*copy, std::string_view(buffer, static_cast<std::size_t>(got)));
                return got;
            };
            again = [copy]() { return copy->given_up ? read_bytes() : from_copy(copy); };
        }
        const bool failed_before = run.failed;
        import_vcard_input(run, name, from_fd, in_folder, again);
        show_messages(run.failed && !failed_before);
    };
    handlers.failed = [&](const std::string &message) {
        input_failed(run, message);
        show_messages(true);
    };
    handlers.skipped = [&](const std::string &message) {
        input_skipped(run, message);
        show_messages();
    };
    read_input(source.path, handlers, source.found, source.folder_depth);
    if (more > 0)
        report(more_problems(more, source.path));
}

std::string more_problems(std::size_t count, const std::string &input)
{
    return std::string(more_problems_start) + std::to_string(count) +
           (count == 1 ? " more problem in " : " more problems in ") +
           (input == "-" ? std::string("standard input") : escaped_controls(input)) + "\n";
}

import_outcome run_import_pass(const import_options &options, romanizer &romanize, const message_sink &report,
                               when_to_write when)
{
    import_run run;
    // The romanizer's cache serves the next pass too: ICU's transforms are slow to build.
    run.romanize = std::move(romanize);
    run.encoding = options.utf8 ? name_encoding::utf8 : name_encoding::latin1;
    run.today = local_today();
    // The books are looked for on every pass: one may have been added since.
    const import_sources sources = import_sources_of(options, book_environment_from());
    // A book found that cannot be read: the import is not whole.
    for (const std::string &problem : sources.problems) {
        report(problem + "\n");
        run.failed = true;
    }
    // Every file read, standard input included: the output must be none of them.
    read_files files_read;
    files_read.files.insert(sources.configs_read.begin(), sources.configs_read.end());
    for (const import_source &source : sources.sources)
        read_source(run, source, report, &files_read, options.watch);

    import_outcome outcome;
    outcome.inputs_read = sources.sources;
    outcome.places = sources.places;
    outcome.book_parents = sources.book_parents;
    // Moved, not copied: with many birthdays these lines are most of the memory.
    outcome.lines = sorted_unique(std::move(run.lines));
    if (sources.none_found()) {
        run.failed = true;
        report(std::string(no_address_book_found) + ", so " + output_untouched(options.output) + "\n");
    } else if (run.failed) {
        report("tarnel-import: not every input could be read, so " + output_untouched(options.output) + "\n");
    } else if (is_an_input(options.output, files_read)) {
        // Surely a slip: the data file would take the place of an address book.
        run.failed = true;
        report("tarnel-import: " + escaped_controls(options.output) +
               " is also an input, so it is left as it was\n");
    } else if (const output_check check =
                   options.output.empty() ? output_check{} : check_output(options.output);
               !may_replace(check)) {
        // It may hold birthdays kept by hand.
        run.failed = true;
        outcome.kept_by_hand = true;
        const bool advice = check.owner != output_owner::someone || could_be_an_input(options.output, run.today);
        report("tarnel-import: " +
               kept_reason(check, shown_from_home(options.output),
                           advice ? shown_from_home(place_beside(options.output)) : std::string()) +
               "\n");
    } else if (outcome.lines.empty()) {
        run.failed = true;
        report("tarnel-import: no birthday to write, so " + output_untouched(options.output) + "\n");
    } else {
        outcome.text = data_file_text(outcome.lines, run.today);
        if (options.output.empty()) {
            run.failed = !write_standard_output(outcome.text);
        } else if (when == when_to_write::when_changed && holds_already(options.output, outcome.text)) {
            outcome.unchanged = true;
            report("tarnel-import: " + escaped_controls(options.output) +
                   " holds these birthdays already, so it is left as it was\n");
        } else {
            const replacement result = replace_file(options.output, outcome.text);
            if (!result.made.empty())
                report("tarnel-import: made the folder " + shown_from_home(result.made) + "\n");
            if (!result.warning.empty())
                report("tarnel-import: " + result.warning + "\n");
            if (!result.error.empty()) {
                report("tarnel-import: " + result.error + "\n");
                run.failed = true;
            }
            outcome.replaced = result.replaced;
            if (result.replaced)
                outcome.written = outcome.lines.size();
        }
        if (options.output.empty() && !run.failed)
            outcome.written = outcome.lines.size();
    }
    outcome.failed = run.failed;
    outcome.summary = summary_line(run, outcome.written);
    romanize = std::move(run.romanize);
    return outcome;
}
