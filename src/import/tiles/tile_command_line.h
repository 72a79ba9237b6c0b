// SPDX-License-Identifier: GPL-2.0-or-later
// Which data file a running tarnel took from its command line, read as
// tarnel's own getopt_long reads it: clusters such as "-tbfFILE", a value in
// the next argument even when it looks like an option ("-d -f"), "--file=",
// unambiguous prefixes such as "--fi", "--" ending the options, arguments that
// are no options passed over, and the last -f counting.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct tile_data_choice {
    bool runs = false;                // tarnel goes on to run: no -h, -v, rejected option or unusable -f
    std::optional<std::string> file;  // the last -f as given; none: .tarnel/data under the home
};

// `args` is the whole command line, argv[0] included. With `posixly_correct`
// (POSIXLY_CORRECT in tarnel's environment) the options end at the first
// argument that is none, as getopt then does.
tile_data_choice tile_data_choice_from(const std::vector<std::string> &args, bool posixly_correct);
