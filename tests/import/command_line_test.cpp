// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import's command line: what each form of an option means, and the
// one-line reason for every usage error.
#include "import/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the command-line reader on short argument lists and compares the command, options and error
// text that come back. Each test goes through parse, which puts the program's name in front, lays
// the strings out as main would get them and returns the reader's result, so the cases list just
// what a user types. The pointers handed over belong to parse's own strings and end with the call.
import_command_line parse(std::vector<std::string> args)
{
    // The name goes in before the pointers are taken: inserting moves the strings, and pointers
    // taken earlier would be left dangling.
    args.insert(args.begin(), "tarnel-import");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // The count passed below is that of args, so this closing null sits at argv[argc], as C
    // promises to main.
    argv.push_back(nullptr);
    return read_import_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(import_command_line, options_and_inputs_in_any_order)
{
    // The lone dash is an input and not an option, and after the double dash -b.vcf is one too.
    // The inputs keep their order although options stand between them.
    const import_command_line line = parse({"a.vcf", "-o", "out", "--utf8", "-", "dir", "--", "-b.vcf"});
    EXPECT_EQ(line.command, import_command::run);
    EXPECT_EQ(line.options.output, "out");
    EXPECT_TRUE(line.options.utf8);
    EXPECT_EQ(line.options.inputs, (std::vector<std::string>{"a.vcf", "-", "dir", "-b.vcf"}));

    // In -uoout the u is a flag of its own, then o takes the rest of the word, out, as its value.
    // --out is a shortened --output.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--output=out"}, {"--output", "out"}, {"-oout"}, {"--out", "out"}, {"-uoout"}}) {
        const import_command_line parsed = parse(args);
        EXPECT_EQ(parsed.command, import_command::run) << args[0];
        EXPECT_EQ(parsed.options.output, "out") << args[0];
        EXPECT_TRUE(parsed.options.inputs.empty());
    }
    for (const auto &args : std::vector<std::vector<std::string>>{{"-t", "uk-uk_Latn/BGN"},
                                                                  {"--transliterate=uk-uk_Latn/BGN"},
                                                                  {"--translit", "uk-uk_Latn/BGN"},
                                                                  {"-tuk-uk_Latn/BGN"}}) {
        const import_command_line parsed = parse(args);
        EXPECT_EQ(parsed.command, import_command::run) << args[0];
        EXPECT_EQ(parsed.options.transform, "uk-uk_Latn/BGN") << args[0];
    }
    const import_command_line none = parse({});
    EXPECT_EQ(none.options.transform, "");
    EXPECT_EQ(none.options.output, "");
    EXPECT_FALSE(none.options.utf8);
    EXPECT_TRUE(none.options.inputs.empty());
}

TEST(import_command_line, address_books_and_the_list_in_every_form)
{
    // In -ula one word sets three flags and x stays an input; --addr works as a shortened
    // --address-books.
    const struct {
        std::vector<std::string> args;
        bool address_books, list_books;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"-a"}, true, false, {}},
        {{"--address-books", "a.vcf"}, true, false, {"a.vcf"}},
        {{"--addr"}, true, false, {}},
        {{"-l"}, false, true, {}},
        {{"--list-books", "-", "dir"}, false, true, {"-", "dir"}},
        {{"-al"}, true, true, {}},
        {{"-ula", "x"}, true, true, {"x"}},
        {{"a.vcf"}, false, false, {"a.vcf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const import_command_line line = parse(c.args);
        EXPECT_EQ(line.command, import_command::run);
        EXPECT_EQ(line.options.address_books, c.address_books);
        EXPECT_EQ(line.options.list_books, c.list_books);
        EXPECT_EQ(line.options.inputs, c.inputs);
    }
    // -a goes together with an output, unlike -l, which the usage errors below refuse beside -o.
    EXPECT_EQ(parse({"-a", "-o", "out"}).options.output, "out");
}

TEST(import_command_line, help_and_version_win_at_once)
{
    EXPECT_EQ(parse({"-h"}).command, import_command::help);
    // Help ends the reading where it stands, so the unknown option after it is not reported.
    EXPECT_EQ(parse({"a.vcf", "--help", "--bogus"}).command, import_command::help);
    EXPECT_EQ(parse({"-v"}).command, import_command::version);
    // Whichever comes first wins: -h after --version changes nothing.
    EXPECT_EQ(parse({"--version", "-h"}).command, import_command::version);
}

TEST(import_command_line, usage_errors_say_what_is_wrong)
{
    // A value missing at the end is reported under the short letter or the full long name, so
    // --translit is spelled out as --transliterate. An empty value, a repeat and a clash are
    // reported under long names even when short ones were typed. For an unknown letter in a
    // cluster just that letter is quoted, -x for -ux.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1", "a.vcf"}, "unknown option '--bogus=1'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-ux"}, "unknown option '-x'"},
        {{"-o"}, "option '-o' needs a file name"},
        {{"a.vcf", "--output"}, "option '--output' needs a file name"},
        {{"-o", ""}, "option '--output' needs a file name"},
        {{"-o", "a", "-o", "b"}, "option '--output' given twice"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--utf8=no"}, "option '--utf8' takes no value"},
        {{"-t"}, "option '-t' needs a transform ID"},
        {{"a.vcf", "--transliterate"}, "option '--transliterate' needs a transform ID"},
        {{"--translit"}, "option '--transliterate' needs a transform ID"},
        {{"-ut"}, "option '-t' needs a transform ID"},
        {{"--transliterate="}, "option '--transliterate' needs a transform ID"},
        {{"-t", "Any-Latin", "-t", "Any-Latin"}, "option '--transliterate' given twice"},
        {{"-t", "Any-Latin", "-u"}, "options '--transliterate' and '--utf8' exclude each other"},
        {{"--utf8", "a.vcf", "--transliterate", "Any-Latin"},
         "options '--transliterate' and '--utf8' exclude each other"},
        {{"-l", "-o", "out"}, "options '--list-books' and '--output' exclude each other"},
        {{"--output=out", "-al"}, "options '--list-books' and '--output' exclude each other"},
        {{"--address-books=yes"}, "option '--address-books' takes no value"},
        {{"--list=1"}, "option '--list-books' takes no value"},
    };
    for (const auto &c : cases) {
        const import_command_line line = parse(c.args);
        EXPECT_EQ(line.command, import_command::usage_error) << c.args[0];
        EXPECT_EQ(line.error, c.error) << c.args[0];
    }
}

}  // namespace
