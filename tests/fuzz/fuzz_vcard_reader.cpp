// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds each input to the vCard reader as a whole data file.
#include "data/birthday_list.h"
#include "data/vcard_reader.h"
#include "ring_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Only possible months and days load, and a name is never more than one line.
    check_read(data, size, read_vcard_file, [](const birthday_entry &entry) {
        return entry.month >= 1 && entry.month <= 12 && entry.day >= 1 && entry.day <= 31 &&
               std::strchr(entry.name, '\n') == nullptr;
    });
    return 0;
}
