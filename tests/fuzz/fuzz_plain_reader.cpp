// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to the plain reader as a whole data file.
#include "data/birthday_list.h"
#include "data/plain_reader.h"
#include "ring_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Every loaded line had a valid past date and a name.
    check_read(data, size, read_plain_file, [](const birthday_entry &entry) {
        return entry.name[0] != '\0' && is_valid_birth_date(entry.day, entry.month, entry.year);
    });
    return 0;
}
