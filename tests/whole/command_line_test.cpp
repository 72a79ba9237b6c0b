// SPDX-License-Identifier: GPL-2.0-or-later
// The command line through the whole program: usage and version texts, the
// order in which options take effect, the checks on the data file path, and
// where the display connection comes from. Exit status and every byte of
// standard output and standard error are checked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/x_harness.h"

using namespace harness;

namespace {

// Compared byte for byte, for the help options and for rejected ones alike, so a changed word or
// column in the program's usage text has to be changed here too.
const std::string usage_text =
    "Usage: tarnel [options]\n"
    "  -d, --display <string>   X display to use\n"
    "  -t, --text               use the classical text-style interface\n"
    "  -f, --file <file>        use <file> as data file instead of ~/.tarnel/data\n"
    "  -b, --backlight          turn on backlight\n"
    "  -B, --bgcolor <color>    sets color (as text) used for filling the background\n"
    "  -F, --fontcolor <color>  sets color (as text) used for text\n"
    "  -H, --hicolor <color>    sets color (as text) used for text when blinking\n"
    "  -h, --help               outputs this text..\n"
    "  -v, --version            prints version\n";

// Goes to standard output with status 0. The display cases below use it as proof that the
// connection was opened and the program went on to the data file.
const std::string no_birthdays = "No birthdays could be loaded, exiting.\n";
// The words after the colon are the C library's text for ENOENT, so the comparison depends on the
// language of its messages.
const std::string no_such_file = "stat: No such file or directory\n";
const std::string not_regular = "Data file specified is not a regular file.\n";
const std::string too_long = "Path to datafile exceeded buffer size of 1024 chars\n";
// Both dates lie in the past. This fixture does not fake the clock, so the entries must count as
// valid on whatever day the tests run.
const std::string two_birthdays = "24.12.1990 Anna\n01.05.1970 \"Bert B\"\n";

// A display name that nothing listens on: no socket and no lock file.
std::string unused_display_name()
{
    for (int number = 9999; number > 9000; --number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) &&
            !std::filesystem::exists("/tmp/.X" + n + "-lock"))
            return ":" + n;
    }
    // Reached when all 999 numbers from 9999 down to 9001 are taken. A name without a colon is no
    // display name for Xlib, so opening it fails as well.
    return "no-such-display";
}

// getopt's reports start with argv[0]; without it, what is left must name the option.
std::string without_program_path(std::string text)
{
    // The path itself may contain the letter a test looks for: a "d" in a folder name would
    // satisfy the check for -d even if the report never named the option.
    const std::string program = TARNEL_BINARY;
    // Every pass shortens the text, which ends the loop. The program path must not be empty, as an
    // empty string is found again and again.
    for (auto at = text.find(program); at != std::string::npos; at = text.find(program))
        text.erase(at, program.size());
    return text;
}

// googletest builds a new fixture for each test, so files made in one test are not there in the
// next, and each has its own server.
class command_line_test : public testing::Test {
protected:
    program_options options(std::vector<std::string> args) const
    {
        program_options o(TARNEL_BINARY, std::move(args), dir.path());
        // This is the DISPLAY of the program's environment, not a -d option, so command lines
        // without -d connect to the fixture's server.
        o.display = server.display_name();
        o.home = dir.path().string();
        return o;
    }

    // For command lines that end the program. One that loads birthdays keeps running and belongs
    // in expect_loaded_and_running. This overload lets a test change the options first, such as
    // the display.
    finished_run run(const program_options &o) const
    {
        return run_to_end(o);
    }
    finished_run run(std::vector<std::string> args) const
    {
        return run(options(std::move(args)));
    }

    // The program loads the file, says so on standard output and keeps its tile up.
    void expect_loaded_and_running(const program_options &o, int count) const
    {
        child_process program(o);
        const std::string loaded = "Loaded " + std::to_string(count) + " birthdays\n";
        // A failed ASSERT leaves this helper but not the test that called it, so a loop over
        // several cases still goes through the rest.
        ASSERT_TRUE(program.wait_for_output(output_stream::standard_output, loaded))
            << "standard output: " << program.stdout_bytes()
            << "\nstandard error: " << program.stderr_bytes();
        // The wait shows that the line arrived; comparing the whole streams also catches anything
        // printed besides it.
        EXPECT_EQ(program.stdout_bytes(), loaded);
        EXPECT_EQ(program.stderr_bytes(), "");
        EXPECT_TRUE(program.running());
    }

    xvfb_server server;
    temp_dir dir;
};

void expect_run(const finished_run &actual, const exit_status &status, const std::string &out,
                const std::string &err)
{
    // EXPECT rather than ASSERT, so one failing run shows its status and both streams together.
    EXPECT_EQ(actual.status, status);
    EXPECT_EQ(actual.out, out);
    EXPECT_EQ(actual.err, err);
}

TEST_F(command_line_test, help_prints_the_usage_text_and_ends_with_status_0)
{
    // Never created: if -f were acted on before the help option, the run would end with status 1
    // instead of 0.
    const auto missing = dir.file("missing").string();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"-t", "-b", "-B", "blue", "-h"}, {"-h", "-f", missing}, {"--help", "-v"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        expect_run(run(args), exited(0), usage_text, "");
    }
}

// The parser reports in its own words, so only that it names the option is checked.
TEST_F(command_line_test, rejected_options_get_the_parsers_report_then_the_usage_text)
{
    struct rejected {
        std::vector<std::string> args;
        std::string named;
    };
    // Three kinds of mistake: an unknown option, a value for an option that takes none
    // (--help=yes), and a missing argument at the end of the line. In the second case -v must not
    // be reached, or the version would be printed.
    const std::vector<rejected> cases{
        {{"-Q"}, "Q"},
        {{"-Q", "-v"}, "Q"},
        {{"--no-such-option"}, "no-such-option"},
        {{"--help=yes"}, "help"},
        {{"-f"}, "f"},
        {{"--file"}, "file"},
        {{"-t", "-d"}, "d"},
        {{"--bgcolor"}, "bgcolor"},
        {{"-B", "blue", "-H"}, "H"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = run(c.args);
        // Even a rejected option ends with status 0; what tells it from -h is the report on
        // standard error.
        EXPECT_EQ(result.status, exited(0));
        EXPECT_EQ(result.out, usage_text);
        EXPECT_NE(result.err, "");
        EXPECT_NE(without_program_path(result.err).find(c.named), std::string::npos) << result.err;
    }
}

TEST_F(command_line_test, version_prints_two_lines_and_ends_with_status_0)
{
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-v"}, {"--version"}, {"-b", "-v", "-h"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto result = run(args);
        EXPECT_EQ(result.status, exited(0));
        EXPECT_EQ(result.err, "");
        const std::string first = "tarnel " TARNEL_VERSION "\n";
        // This has to be an ASSERT: the substr below throws if the output is shorter than the
        // first line.
        ASSERT_EQ(result.out.substr(0, first.size()), first) << result.out;
        const std::string copyright = result.out.substr(first.size());
        EXPECT_GT(copyright.size(), 1u) << "one copyright line follows";
        // For "ab\n" the newline is at 2 and the size is 3, so they agree. Empty text would pass
        // as well, since both sides become npos; the size check above rules that out.
        EXPECT_EQ(copyright.find('\n'), copyright.size() - 1) << "exactly one line, ending in a newline";
    }
}

// Options act as they are read: whichever of two ending options comes first wins.
TEST_F(command_line_test, options_take_effect_in_command_line_order)
{
    // These three values give different endings, so the result tells which option was acted on: a
    // missing file and a bad display each have their own error, and an empty file would end with
    // status 0.
    const auto missing = dir.file("missing").string();
    const auto empty = dir.write_file("empty", "").string();
    const auto bad = unused_display_name();
    struct ordered {
        std::vector<std::string> args;
        exit_status status;
        std::string out;
        std::string err;
    };
    const std::vector<ordered> cases{
        {{"-h", "-f", missing}, exited(0), usage_text, ""},
        {{"-f", missing, "-h"}, exited(1), "", no_such_file},
        {{"-d", bad, "-v"}, exited(1), "", "Could not open display: " + bad + "\n"},
        {{"--display=" + bad, "--help"}, exited(1), "", "Could not open display: " + bad + "\n"},
        {{"-h", "-d", bad}, exited(0), usage_text, ""},
        {{"-f", missing, "-d", bad}, exited(1), "", no_such_file},
        {{"-d", bad, "-f", missing}, exited(1), "", "Could not open display: " + bad + "\n"},
        // Each -f is checked when it is read; the last one is the file used.
        {{"-f", missing, "-f", empty}, exited(1), "", no_such_file},
        {{"-f", dir.path().string(), "-f", empty}, exited(1), "", not_regular},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_run(run(c.args), c.status, c.out, c.err);
    }
    // Had the first -f been used, the empty file would have ended the program; two loaded
    // birthdays show that the later one replaced it.
    dir.write_file("two", two_birthdays);
    expect_loaded_and_running(options({"-f", empty, "-f", dir.file("two").string()}), 2);
}

TEST_F(command_line_test, a_data_file_must_be_an_existing_regular_file)
{
    const auto regular = dir.write_file("regular", two_birthdays);
    // Opening a FIFO for reading waits for a writer, so the type has to be checked before the file
    // is opened, or this case would hang.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_directory_symlink(dir.file("folder"), dir.file("link-to-folder"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
    struct refused {
        std::string path;
        std::string err;
    };
    // Links are judged by their target: one to a folder is not a regular file, and a dangling one
    // counts as missing. The last path goes through a regular file as if it were a folder, which
    // gives ENOTDIR instead of ENOENT.
    const std::vector<refused> cases{
        {dir.file("folder").string(), not_regular},
        {dir.file("link-to-folder").string(), not_regular},
        {dir.file("fifo").string(), not_regular},
        {"/dev/null", not_regular},
        {dir.file("missing").string(), no_such_file},
        {dir.file("dangling").string(), no_such_file},
        {"", no_such_file},
        {regular.string() + "/below", "stat: Not a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        expect_run(run({"-f", c.path}), exited(1), "", c.err);
    }
}

TEST_F(command_line_test, a_symbolic_link_to_a_regular_file_is_loaded)
{
    const auto regular = dir.write_file("data/regular", two_birthdays);
    std::filesystem::create_symlink(regular, dir.file("link"));
    // A relative target is resolved from the folder that holds the link, not from the program's
    // working directory.
    std::filesystem::create_symlink("data/regular", dir.file("relative-link"));
    std::filesystem::create_symlink(dir.file("link"), dir.file("link-to-link"));
    for (const char *name : {"link", "relative-link", "link-to-link"}) {
        SCOPED_TRACE(name);
        expect_loaded_and_running(options({"-f", dir.file(name).string()}), 2);
    }
}

// A path of exactly `length` characters, whose folders are made inside root.
std::string path_of_length(const std::filesystem::path &root, std::size_t length)
{
    // The length must exceed the root's by at least 2, for a slash and one character; the
    // subtractions are unsigned and would wrap around below that.
    std::string path = root.string();
    // Each folder adds 200 characters, and stopping at 201 or less leaves 2 to 201 for the last
    // part, so its name is never empty. With a root of 23 and a length of 1023, the remainder goes
    // 1000, 800, 600, 400, 200: four folders, then a slash and 199 letters.
    while (length - path.size() > 201) {
        path += "/" + std::string(199, 'd');
        std::filesystem::create_directory(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

TEST_F(command_line_test, a_path_of_1023_characters_fits_and_one_of_1024_does_not)
{
    const auto longest = path_of_length(dir.path(), 1023);
    // The last name grows to 201 characters at most, still below the usual limit of 255 for one
    // name, so the file can be created.
    const auto one_more = longest + "g";
    ASSERT_EQ(longest.size(), 1023u);
    ASSERT_EQ(one_more.size(), 1024u);
    // Both files exist, so only the length can refuse the second.
    dir.write_file(std::filesystem::relative(longest, dir.path()).string(), two_birthdays);
    dir.write_file(std::filesystem::relative(one_more, dir.path()).string(), two_birthdays);
    ASSERT_TRUE(std::filesystem::is_regular_file(one_more));

    expect_loaded_and_running(options({"-f", longest}), 2);
    // The limit counts the path alone, not the whole argument with "--file=" in front.
    expect_loaded_and_running(options({"--file=" + longest}), 2);
    // The last path runs on below a regular file, so stat would answer "Not a directory"; getting
    // the length message shows that the length is checked first.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-f", one_more}, {"--file=" + one_more}, {"-f" + one_more + "/more/and/more"}}) {
        expect_run(run(args), exited(1), "", too_long);
    }
}

TEST_F(command_line_test, every_way_of_giving_the_file_has_the_same_result)
{
    const auto good = dir.write_file("good", two_birthdays).string();
    const auto missing = dir.file("missing").string();
    // The last form puts words that are no options before and after -f: they are passed over
    // without a report and do not stop the options from being read.
    const auto forms = [](const std::string &path) {
        return std::vector<std::vector<std::string>>{{"--file=" + path},
                                                     {"--file", path},
                                                     {"-f" + path},
                                                     {"-f", path},
                                                     {"stray", "-f", path, "another"}};
    };
    for (const auto &args : forms(good)) {
        SCOPED_TRACE(testing::PrintToString(args));
        expect_loaded_and_running(options(args), 2);
    }
    for (const auto &args : forms(missing)) {
        SCOPED_TRACE(testing::PrintToString(args));
        expect_run(run(args), exited(1), "", no_such_file);
    }
}

// The connection is the last -d's, or else the environment's default display.
TEST_F(command_line_test, the_display_comes_from_d_or_else_from_the_environment)
{
    // With an empty file, a run whose display opens also ends by itself, so success and failure
    // can both go through run().
    const auto empty = dir.write_file("empty", "").string();
    const auto good = server.display_name();
    const auto bad = unused_display_name();
    struct display_case {
        std::optional<std::string> environment;
        std::vector<std::string> args;
        exit_status status;
        std::string out;
        std::string err;
    };
    // The error names the display when it came from -d, but not when it came from the environment.
    // A bad -d does not fall back to a good DISPLAY, and since each -d is opened as it is read, a
    // good one after a bad one comes too late.
    const std::vector<display_case> cases{
        {std::nullopt, {"-f", empty}, exited(1), "", "Could not open display\n"},
        {bad, {"-f", empty}, exited(1), "", "Could not open display\n"},
        {std::nullopt, {"-d", good, "-f", empty}, exited(0), no_birthdays, ""},
        {bad, {"--display", good, "-f", empty}, exited(0), no_birthdays, ""},
        {good, {"-f", empty}, exited(0), no_birthdays, ""},
        {good, {"-d", bad, "-f", empty}, exited(1), "", "Could not open display: " + bad + "\n"},
        {good, {"-d", good, "-d", bad, "-f", empty}, exited(1), "", "Could not open display: " + bad + "\n"},
        {std::nullopt,
         {"-d", bad, "-d", good, "-f", empty},
         exited(1),
         "",
         "Could not open display: " + bad + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.environment.value_or("(unset)") + " " + testing::PrintToString(c.args));
        auto o = options(c.args);
        // Replaces the server name that options() filled in; an empty optional means that DISPLAY
        // is not set at all.
        o.display = c.environment;
        expect_run(run(o), c.status, c.out, c.err);
    }
}

// Without any display, options that end the program early still work.
TEST_F(command_line_test, help_and_version_need_no_display)
{
    auto o = options({"-h"});
    o.display.reset();
    expect_run(run(o), exited(0), usage_text, "");
    // The same options are used again so that the display stays unset for -v too.
    o.args = {"-v"};
    const auto result = run(o);
    EXPECT_EQ(result.status, exited(0));
    const std::string first = "tarnel " TARNEL_VERSION "\n";
    EXPECT_EQ(result.out.substr(0, first.size()), first);
}

}  // namespace
