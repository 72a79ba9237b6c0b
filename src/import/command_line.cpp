// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/command_line.h"

#include "base/option_errors.h"

#include <algorithm>
#include <getopt.h>
#include <utility>

// The option letters stand in four places that have to agree: this text, long_options, the string
// given to getopt_long and the switch in read_import_command_line. The defaults named here come
// from the initializers in import_options, so a change of one needs the other.
const char import_usage_text[] =
    "Usage: tarnel-import [options] [INPUT...]\n"
    "Write the birthdays of address books and vCard files as a tarnel data file.\n"
    "An INPUT is a vCard file, a list kept in tarnel's own format, an address book's\n"
    "database, a folder (its .vcf files, subfolders included), or - for standard\n"
    "input; with no INPUT (and no -a or -l), standard input is read.\n"
    "\n"
    "  -a, --address-books   read every address book found where its program\n"
    "                        keeps it\n"
    "  -l, --list-books      list the books and INPUTs it would read; write nothing\n"
    "  -o, --output <file>   write the data file to <file> instead of standard\n"
    "                        output\n"
    "  -t, --transliterate <id>\n"
    "                        romanize names with the ICU transform <id>\n"
    "                        (default: by script)\n"
    "  -u, --utf8            write names in UTF-8 (default: ISO 8859-1, as the\n"
    "                        tile shows them)\n"
    "  -w, --watch           keep running, and write <file> again whenever an\n"
    "                        INPUT changes\n"
    "  -n, --no-reload       leave running tiles alone (default: they reload <file>)\n"
    "  -h, --help            print usage and exit\n"
    "  -v, --version         print version and exit\n";

const char import_version_text[] = "tarnel-import " TARNEL_VERSION "\n"
                                   "Copyright (C) 2026 the tarnel developers; free software, no warranty.\n";

namespace {

// clang-format off
const option long_options[] = {
    {"address-books", no_argument, nullptr, 'a'},
    {"list-books", no_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"transliterate", required_argument, nullptr, 't'},
    {"utf8", no_argument, nullptr, 'u'},
    {"watch", no_argument, nullptr, 'w'},
    {"no-reload", no_argument, nullptr, 'n'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

import_command_line usage_error(std::string error)
{
    // Built afresh, so options read before the error are dropped and the caller gets only defaults
    // beside the message.
    import_command_line result;
    result.command = import_command::usage_error;
    result.error = std::move(error);
    return result;
}

}  // namespace

import_command_line read_import_command_line(int argc, char **argv)
{
    import_command_line result;
    bool output_given = false;
    bool transform_given = false;
    opterr = 0;  // one message of our own instead of getopt's
    // A return in the middle of a cluster, as at the h of "-hl", leaves getopt's place inside that
    // argument. In glibc, 0 drops that place as well, which 1 would not.
    optind = 0;  // from the start, also when called again (the tests do)
    int code;
    // The colon at the front makes a missing value come back as ':' rather than '?', so the two
    // errors can be told apart. A lone "-" is no option to getopt and ends up among the inputs.
    while ((code = getopt_long(argc, argv, ":alo:t:uwnhv", long_options, nullptr)) != -1) {
        switch (code) {
        case 'o':
            if (output_given)
                return usage_error("option '--output' given twice");
            // "--output=" arrives with an empty value, which in import_options would mean standard
            // output.
            if (*optarg == '\0')
                return usage_error("option '--output' needs a file name");
            result.options.output = optarg;
            output_given = true;
            break;
        case 't':
            if (transform_given)
                return usage_error("option '--transliterate' given twice");
            // An empty ID would pass for the choice by script.
            if (*optarg == '\0')
                return usage_error("option '--transliterate' needs a transform ID");
            result.options.transform = optarg;
            transform_given = true;
            break;
        case 'u':
            result.options.utf8 = true;
            break;
        case 'w':
            result.options.watch = true;
            break;
        case 'n':
            result.options.reload = false;
            break;
        case 'a':
            result.options.address_books = true;
            break;
        case 'l':
            result.options.list_books = true;
            break;
        case 'h':
            // Ends the reading at once: "-h -o a -o b" asks for help, while "-o a -o b -h" is the
            // error about the second -o.
            result.command = import_command::help;
            return result;
        case 'v':
            result.command = import_command::version;
            return result;
        case ':':
            // optopt holds the short letter even when the long form was used, and only 'o' and 't'
            // take values.
            return usage_error(
                missing_value_error(long_options, argv, (optopt == 't' ? "a transform ID" : "a file name")));
        default:
            // Besides unknown options, '?' brings ambiguous abbreviations and values given to
            // options that take none, such as "--utf8=1".
            return usage_error(unknown_option_error(long_options, argv));
        }
    }
    // UTF-8 names are written as the cards hold them: there is nothing to romanize.
    if (transform_given && result.options.utf8)
        return usage_error("options '--transliterate' and '--utf8' exclude each other");
    // A list is all that -l writes.
    if (output_given && result.options.list_books)
        return usage_error("options '--list-books' and '--output' exclude each other");
    // getopt_long has moved the operands behind the options in argv, so "a.vcf -u b.vcf" leaves
    // a.vcf and b.vcf from optind on. With POSIXLY_CORRECT set it stops at a.vcf instead, and -u
    // becomes an input.
    for (int i = optind; i < argc; ++i)
        result.options.inputs.push_back(argv[i]);
    // Also where -l with -w ends, since -l has already ruled out -o.
    if (result.options.watch && !output_given)
        return usage_error("option '--watch' needs '--output'");
    // Standard input is read once; there is no change of it to follow.
    const std::vector<std::string> &inputs = result.options.inputs;
    // "-w -o f" is refused and "-w -a -o f" passes, but a "-" among the inputs is refused even
    // with -a.
    if (result.options.watch && ((inputs.empty() && !result.options.address_books) ||
                                 std::find(inputs.begin(), inputs.end(), "-") != inputs.end()))
        return usage_error("option '--watch' cannot follow standard input");
    return result;
}
