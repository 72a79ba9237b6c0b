// SPDX-License-Identifier: GPL-2.0-or-later
#include "plain_input.h"

#include "capture.h"
#include "data/birthday_list.h"
#include "data/plain_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>

// Bytes outside printable ASCII, quotes and backslashes become two hex digits, a tab \x09;
// unsigned char keeps 0xE9 from printing as a negative int's digits.
std::ostream &operator<<(std::ostream &out, const loaded_entry &entry)
{
    out << '"';
    for (unsigned char c : entry.name) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\')
            out << c;
        else
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int(c) << std::dec;
    }
    return out << "\" " << entry.day << '.' << entry.month << '.' << entry.year;
}

std::vector<loaded_entry> ring_contents()
{
    std::vector<loaded_entry> entries;
    const birthday_entry *entry = birthday_list.head;
    // With two or more entries the last next leads back to head, so count has to end the walk; the
    // null test covers a broken chain.
    for (int i = 0; i < birthday_list.count && entry; ++i, entry = entry->next)
        entries.push_back({entry->name, entry->day, entry->month, entry->year});
    return entries;
}

// Clears the shared ring first, so the entries come from this text alone; the ring stays filled on
// return.
plain_run read_plain_text(const std::string &text)
{
    clear_birthdays();
    std::string buffer = text;  // fmemopen wants a writable buffer, even to read
    std::FILE *stream = fmemopen(buffer.data(), buffer.size(), "r");
    if (!stream) {
        ADD_FAILURE() << "fmemopen: " << std::strerror(errno);
        return {};
    }
    plain_run run;
    // Descriptor 2 is caught only while the reader runs; its result leaves through the captured
    // reference.
    run.messages = capture_output(2, [&] { run.count = read_plain_file(stream); });
    std::fclose(stream);
    run.entries = ring_contents();
    return run;
}
