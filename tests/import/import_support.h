// SPDX-License-Identifier: GPL-2.0-or-later
// Running the importer's library on bytes in memory, and reading what it
// writes back through tarnel's own plain reader.
#pragma once

#include "harness/temp_dir.h"
#include "import/importer.h"

#include <cstddef>
#include <string>
#include <vector>

// The day the tests import on; dates after it are in the future.
inline constexpr calendar_date test_today{2026, 3, 4};

// One input named "t.vcf", imported on test_today.
import_run import_text(const std::string &bytes, name_encoding encoding = name_encoding::latin1,
                       const std::string &input_name = "t.vcf");

// The same, the bytes handed to the importer `piece` at a time, so that every
// line end, byte order mark and UTF-16 character may be split between reads.
import_run import_in_pieces(const std::string &bytes, std::size_t piece,
                            name_encoding encoding = name_encoding::latin1,
                            const std::string &input_name = "t.vcf");

// The opening comment of a data file that tarnel-import wrote before it kept
// a digest of the lines: replaced as its own.
inline const std::string earlier_comment = "# Written by tarnel-import on 2026-01-01\n";

// The data file as the importer writes it on `day`: the opening comment,
// with the digest of the lines, then the lines.
std::string data_file(const std::string &lines, const calendar_date &day = test_today);

// The data file lines the run would write, without the opening comment.
std::string written_lines(const import_run &run);

// Every line written loads through tarnel's plain reader as exactly that name
// and date, with no message.
void expect_reads_back(const import_run &run);

// The watcher's lines with their local time, "2026-03-04 12:00:00: ", as "T: ".
std::string without_times(const std::string &lines);

// The lines as the watcher writes them, each with its time as "T".
std::string with_times(const std::string &lines);

// How unshare gives a program a private mount table here: as root, or in a
// user namespace of its own. Empty, with the reason, where neither works.
std::vector<std::string> private_mounts(const harness::temp_dir &dir, std::string &why_not);
