// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to every parser of the files that say where address books
// are, as the file each would read.
#include "import/sources/books/expand_path.h"
#include "import/sources/books/key_file.h"
#include "import/sources/books/khard_config.h"
#include "import/sources/books/prefs_js.h"
#include "import/sources/books/vdirsyncer_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// A line of the file is never more than one section name or one khard path.
void check_one_line(std::string_view text)
{
    if (text.find('\n') != std::string_view::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const key_file_section &section : read_key_file(text)) {
        check_one_line(section.name);
        for (const auto &[key, value] : section.entries)
            check_one_line(key);
    }
    read_preferences(text);
    for (const named_path &book : read_khard_config(text).books) {
        check_one_line(book.name);
        check_one_line(book.path);
        // Never a path under the current folder.
        const std::string expanded =
            path_in_home(expand_variables(book.path, [](const char *) { return "$X"; }), "/home");
        if (!expanded.empty() && expanded[0] != '/')
            std::abort();
    }
    read_vdirsyncer_config(text);
    return 0;
}
