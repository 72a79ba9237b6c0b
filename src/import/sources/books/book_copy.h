// SPDX-License-Identifier: GPL-2.0-or-later
// A private copy of an address book's database, with its -wal or -journal, in
// a temporary folder of its own: SQLite may write there (replay the WAL, roll a
// hot journal back, keep its locks) and the user's files are only ever read.
#pragma once

#include "import/ending_signals.h"

#include <cstdint>
#include <string>

// Together the files of one book may be this large: a copy bigger than any
// address book would fill the temporary folder (often memory) for nothing.
constexpr std::uint64_t book_size_limit = std::uint64_t(1) << 30;

// One copy at a time: the handler of an ending signal knows the names of one.
class book_copy {
public:
    // Copies the book open as `fd`, found at `path`, and the -wal and -journal
    // beside the file it is (a link's target). The descriptor's offset is
    // kept. On failure `error()` says why, naming the book as `shown`.
    book_copy(int fd, const std::string &path, const std::string &shown);
    // Removes the copy and its folder, with whatever SQLite made there.
    ~book_copy();
    book_copy(const book_copy &) = delete;
    book_copy &operator=(const book_copy &) = delete;

    const std::string &error() const
    {
        return problem;
    }
    // The copy of the database itself, its companions beside it; empty on failure.
    const std::string &database() const
    {
        return copy;
    }

private:
    void remove();

    ending_signal_guard guard;  // an ending signal removes the copy first
    std::string folder;
    std::string copy;
    std::string problem;
};

// Where the copies go: $TMPDIR when it is set to an absolute path, else /tmp.
std::string temporary_root();
