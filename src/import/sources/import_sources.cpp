// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/import_sources.h"

#include <set>
#include <sys/stat.h>
#include <utility>

const char no_address_book_found[] = "tarnel-import: no address book found";

namespace {

std::string file_name_of(std::string path)
{
    if (path == "-")
        return "standard input";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace

bool import_sources::none_found() const
{
    // A named INPUT, such as the list kept by hand, is read on its own: an
    // account without a book yet still gets its data file.
    return searched && problems.empty() && sources.empty();
}

import_sources import_sources_of(const import_options &options, const book_environment &environment)
{
    import_sources result;
    std::set<std::pair<dev_t, ino_t>> books;
    // -l alone lists what -a would read.
    if (options.address_books || (options.list_books && options.inputs.empty())) {
        result.searched = true;
        book_search search = find_address_books(environment);
        result.problems = std::move(search.problems);
        result.places = std::move(search.places);
        result.book_parents = std::move(search.book_parents);
        result.configs_read = std::move(search.configs_read);
        for (found_book &book : search.books) {
            struct stat status;
            if (stat(book.path.c_str(), &status) == 0)
                books.insert({status.st_dev, status.st_ino});
            // A config may name any folder, even "/": only so far below it is read.
            const bool configured = book.kind == book_kind::khard || book.kind == book_kind::vdirsyncer;
            result.sources.push_back({book.kind, std::move(book.name), std::move(book.path), true,
                                      configured ? found_folder_depth : -1});
        }
    }
    for (const std::string &input : options.inputs) {
        struct stat status;
        if (input != "-" && stat(input.c_str(), &status) == 0 && books.count({status.st_dev, status.st_ino}))
            continue;
        result.sources.push_back({book_kind::file, file_name_of(input), input, false});
    }
    if (!result.searched && result.sources.empty())
        result.sources.push_back({book_kind::file, file_name_of("-"), "-", false});
    return result;
}
