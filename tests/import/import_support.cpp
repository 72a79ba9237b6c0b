// SPDX-License-Identifier: GPL-2.0-or-later
#include "import_support.h"

#include "harness/child_process.h"
#include "plain_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

// Runs the importer in memory for the tests, on all the bytes at once or through a callback that
// hands them over in pieces. Both ways set the encoding and the day on the run before importing.
// The finished run then goes to checks that render its lines sorted and without duplicates, and
// strip the opening comment or read the text back. Separate helpers normalise the times in watcher
// output and probe for a private mount table.
import_run import_text(const std::string &bytes, name_encoding encoding, const std::string &input_name)
{
    import_run run;
    run.encoding = encoding;
    run.today = test_today;
    import_vcard_bytes(run, input_name, bytes);
    return run;
}

import_run import_in_pieces(const std::string &bytes, std::size_t piece, name_encoding encoding,
                            const std::string &input_name)
{
    import_run run;
    run.encoding = encoding;
    run.today = test_today;
    std::size_t offset = 0;
    import_vcard_input(
        run, input_name,
        [&](char *buffer, std::size_t size) {
            // With 10 bytes and a piece of 4, reads give 4, 4, 2 and then 0, as nothing remains.
            const std::size_t count = std::min({size, piece, bytes.size() - offset});
            bytes.copy(buffer, count, offset);
            offset += count;
            return static_cast<long>(count);
        },
        false);
    return run;
}

std::string data_file(const std::string &lines, const calendar_date &day)
{
    // The digest covers the lines alone, so the same lines under another day keep the same digest.
    return opening_comment(day, lines_digest(lines)) + lines;
}

std::string written_lines(const import_run &run)
{
    // The header below spells out test_today, so a run with another day fails the check.
    const std::string text = data_file_text(sorted_unique(run.lines), run.today);
    const std::string header = "# Written by tarnel-import on 2026-03-04 (digest of the lines below: ";
    EXPECT_TRUE(text.starts_with(header)) << text;
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

void expect_reads_back(const import_run &run)
{
    const std::vector<plain_line> lines = sorted_unique(run.lines);
    const plain_run read = read_plain_text(data_file_text(lines, run.today));
    EXPECT_EQ(read.messages, "");
    EXPECT_EQ(read.count, static_cast<int>(lines.size()));

    std::vector<loaded_entry> expected;
    for (const plain_line &line : lines)
        expected.push_back({line.name, line.date.day, line.date.month, line.date.year});
    std::vector<loaded_entry> loaded = read.entries;
    // Both lists are sorted the same way, so the order in which the reader returns entries does
    // not matter.
    auto order = [](const loaded_entry &a, const loaded_entry &b) {
        return std::tie(a.month, a.day, a.name, a.year) < std::tie(b.month, b.day, b.name, b.year);
    };
    std::sort(expected.begin(), expected.end(), order);
    std::sort(loaded.begin(), loaded.end(), order);
    EXPECT_EQ(loaded, expected);
}

std::string without_times(const std::string &lines)
{
    const std::string name = "tarnel-import: ";
    std::string result;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(start, end - start);
        // The stamp "2026-03-04 12:00:00: " is 21 characters, with '-' at 4 and ':' at 13. The min
        // keeps substr from throwing on a line shorter than the name.
        const std::string stamp = line.substr(std::min(line.size(), name.size()), 21);
        if (line.starts_with(name) && stamp.size() == 21 && stamp[4] == '-' && stamp[13] == ':' &&
            stamp.ends_with(": "))
            line = name + "T: " + line.substr(name.size() + 21);
        result += line;
        start = end;
    }
    return result;
}

std::string with_times(const std::string &lines)
{
    std::string result;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        // Each line must begin with the 15 characters of "tarnel-import: ", which are cut
        // unchecked and put back before the "T: ".
        result += "tarnel-import: T: " + lines.substr(start + 15, end - start - 15);
        start = end;
    }
    return result;
}

std::vector<std::string> private_mounts(const harness::temp_dir &dir, std::string &why_not)
{
    if (!std::filesystem::exists("/usr/bin/unshare")) {
        why_not = "no /usr/bin/unshare";
        return {};
    }
    for (const char *mode : {"-m", "-Urm"}) {
        const std::vector<std::string> prefix = {mode, "--propagation", "private"};
        std::vector<std::string> args = prefix;
        args.push_back("/bin/true");
        const harness::finished_run probe =
            harness::run_to_end(harness::program_options("/usr/bin/unshare", args, dir.path()));
        // Judge success by the returned prefix, not by why_not, which still holds the error of
        // "-m" when "-Urm" works.
        if (probe.status == harness::exited(0))
            return prefix;
        why_not += std::string(mode) + ": " + probe.err;
    }
    return {};
}
