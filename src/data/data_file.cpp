// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/data_file.h"

#include "base/fatal.h"
#include "base/settings.h"
#include "data/birthday_list.h"
#include "data/plain_reader.h"
#include "data/vcard_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Fills the birthday list from a data file: a probe of the stream's opening bytes picks the
// reader, which then adds the entries and returns their count.
struct file_closer {
    void operator()(std::FILE *file) const
    {
        std::fclose(file);
    }
};

// A vCard file starts with exactly "BEGIN:VCARD" at its first byte.
bool is_vcard_file(std::FILE *stream)
{
    // Room for 11 characters and a terminator, so BEGIN:VCARD matches whatever follows it, line
    // end included.
    char first[12];
    return std::fgets(first, sizeof first, stream) && std::strcmp(first, "BEGIN:VCARD") == 0;
}

}  // namespace

int read_data_stream(std::FILE *stream, rejected_lines *rejected)
{
    const bool vcard = is_vcard_file(stream);
    // The probe consumed up to 11 bytes, which in a plain file belong to its first line.
    std::rewind(stream);
    if (vcard)
        return read_vcard_file(stream);
    return rejected ? read_plain_file(stream, *rejected) : read_plain_file(stream);
}

void load_data_file()
{
    clear_birthdays();
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(settings.data_path, "r"));
    if (!file)
        fatal("Couldn't open datafile: %s\n", settings.data_path);

    const int count = read_data_stream(file.get());
    // Also reached when every line was rejected; the exit status is still 0.
    if (count == 0) {
        report("No birthdays could be loaded, exiting.\n");
        std::exit(0);
    }
    report("Loaded %d birthdays\n", count);
}
