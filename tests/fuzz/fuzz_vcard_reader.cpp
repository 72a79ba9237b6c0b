// Feeds each input to the vCard reader as a whole data file.
#include "data/birthday_list.h"
#include "data/vcard_reader.h"
#include "ring_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static std::uint8_t no_bytes[1];
    clear_birthdays();
    // A read-only stream never writes to the buffer.
    std::FILE *stream = fmemopen(size ? const_cast<std::uint8_t *>(data) : no_bytes, size, "r");
    if (!stream)
        return 0;
    const int count = read_vcard_file(stream);
    std::fclose(stream);

    // Only possible months and days load, and a name is never more than one line.
    check_loaded_list(count, [](const birthday_entry &entry) {
        return entry.month >= 1 && entry.month <= 12 && entry.day >= 1 && entry.day <= 31 &&
               std::strchr(entry.name, '\n') == nullptr;
    });
    clear_birthdays();
    return 0;
}
