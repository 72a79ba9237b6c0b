// Feeds each input to the plain reader as a whole data file.
#include "data/birthday_list.h"
#include "data/plain_reader.h"
#include "ring_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static std::uint8_t no_bytes[1];
    clear_birthdays();
    // A read-only stream never writes to the buffer.
    std::FILE *stream = fmemopen(size ? const_cast<std::uint8_t *>(data) : no_bytes, size, "r");
    if (!stream)
        return 0;
    const int count = read_plain_file(stream);
    std::fclose(stream);

    // Every loaded line had a valid past date and a name.
    check_loaded_list(count, [](const birthday_entry &entry) {
        return entry.name[0] != '\0' && is_valid_birth_date(entry.day, entry.month, entry.year);
    });
    clear_birthdays();
    return 0;
}
