// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import as built, handed what a shell or a disk may hand it: -o naming
// one of its own descriptors, signals and the file size limit during the
// write, a folder with a link into a private folder, and file names with
// control bytes in them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/another_user.h"
#include "harness/x_harness.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

const std::string ann_line = "6.5.1970 Ann\n";
const std::string one_summary = "tarnel-import: 1 card read, 1 birthday written, 0 cards skipped\n";

std::string card(const std::string &name, const std::string &birthday)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

class hostile_inputs : public testing::Test {
protected:
    program_options options(const fs::path &program, std::vector<std::string> args) const
    {
        program_options o(program, std::move(args), dir.path());
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        return o;
    }
    program_options importer(std::vector<std::string> args) const
    {
        return options(TARNEL_IMPORT_BINARY, std::move(args));
    }
    // The importer run by bash, for redirections: "$0" is the importer, "$1" the input.
    finished_run in_shell(const std::string &script) const
    {
        return run_to_end(options("/bin/bash", {"-c", script, TARNEL_IMPORT_BINARY, input}));
    }
    std::vector<std::string> names_in(const std::string &folder) const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.file(folder)))
            names.push_back(entry.path().filename().string());
        return names;
    }

    temp_dir dir;
    const std::string input = dir.write_file("in/a.vcf", card("Ann", "1970-05-06")).string();
};

void expect_run(const finished_run &actual, const exit_status &status, const std::string &out,
                const std::string &err)
{
    EXPECT_EQ(actual.status, status);
    EXPECT_EQ(actual.out, out);
    EXPECT_EQ(actual.err, err);
}

// The link /proc/self/fd/1 says "pipe:[N]" or the file's name: the descriptor
// itself is written through, whatever it leads to.
TEST_F(hostile_inputs, output_naming_an_own_descriptor_is_written_through_it)
{
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        expect_run(run_to_end(importer({"-o", name, input})), exited(0), data_file(ann_line), one_summary);
    }
    expect_run(run_to_end(importer({"-o", "/dev/stderr", input})), exited(0), "",
               data_file(ann_line) + one_summary);
    // Into a pipe, through descriptor 3 and through standard output.
    for (const std::string name : {"/dev/fd/3", "/proc/self/fd/3", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const std::string redirect = name == "/dev/stdout" ? "" : " 3>&1";
        expect_run(
            in_shell("\"$0\" -o " + name + " \"$1\"" + redirect + " | cat > " + dir.file("piped").string()),
            exited(0), "", one_summary);
        EXPECT_EQ(read_file(dir.file("piped")), data_file(ann_line));
    }
    // A descriptor that is not open.
    expect_run(run_to_end(importer({"-o", "/dev/fd/9", input})), exited(1), "",
               "tarnel-import: cannot write /dev/fd/9: Bad file descriptor\n"
               "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
}

// ">>" appends, so the import appends too: the file is neither truncated nor replaced.
TEST_F(hostile_inputs, output_through_an_appending_descriptor_appends)
{
    const std::string log = dir.write_file("log", "keep me\n").string();
    struct stat before;
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    for (const std::string script : {"\"$0\" -o /dev/stdout \"$1\" >> ", "\"$0\" -o /dev/fd/4 \"$1\" 4>> "}) {
        SCOPED_TRACE(script);
        expect_run(in_shell(script + log), exited(0), "", one_summary);
    }
    EXPECT_EQ(read_file(log), "keep me\n" + data_file(ann_line) + data_file(ann_line));
    struct stat after;
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// SIGQUIT ends the process as SIGTERM does: the temporary file goes first.
TEST_F(hostile_inputs, sigquit_during_the_write_leaves_no_temporary_file)
{
    const std::string out = dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n").string();
    const finished_run result = run_to_end(options(
        "/usr/bin/strace", {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                            "inject=fsync:signal=SIGQUIT:when=1", TARNEL_IMPORT_BINARY, "-o", out, input}));
    EXPECT_EQ(result.status, killed_by(SIGQUIT)) << result.err;
    EXPECT_EQ(read_file(out), earlier_comment + "24.12.1980 Old\n");
    EXPECT_EQ(names_in("out"), std::vector<std::string>{"data"});
}

// A link whose target sits in a folder the user may not search is passed over
// with a message; it does not make the readable folder look unsearchable.
TEST_F(hostile_inputs, a_link_into_a_private_folder_is_passed_over)
{
    dir.write_file("t/book/a.vcf", card("Ann", "1970-05-06"));
    dir.write_file("t/book/z.vcf", card("Zed", "1971-05-06"));
    dir.write_file("t/secret/n.txt", "");
    dir.write_file("t/secret/s.vcf", card("Sue", "1972-05-06"));
    fs::create_symlink("../secret/n.txt", dir.file("t/book/notes-link.txt"));
    fs::create_symlink("../secret/s.vcf", dir.file("t/book/s-link.vcf"));
    fs::create_symlink("../nowhere.txt", dir.file("t/book/dangling.txt"));
    const std::string book = dir.file("t/book").string();
    program_options o = importer({book});
    // Root may search any folder: the import runs as nobody, from a copy it can
    // reach, through folders opened up for it.
    const program_copy_for_others program(TARNEL_IMPORT_BINARY);
    run_as_nobody(o, program, dir.path());
    if (geteuid() == 0) {
        for (const fs::path &folder : {dir.file("t"), dir.file("t/book")})
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.file("t/secret").c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(dir.file("t/secret").c_str(), 0700), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.file("t/secret").c_str(), 0), 0);
    }
    const finished_run result = run_to_end(o);
    chmod(dir.file("t/secret").c_str(), 0755);
    EXPECT_EQ(result.status, exited(0));
    EXPECT_TRUE(result.out.ends_with("6.5.1970 Ann\n6.5.1971 Zed\n")) << result.out;
    EXPECT_EQ(result.err, "tarnel-import: " + book +
                              "/notes-link.txt: skipped, cannot read it: Permission denied\n"
                              "tarnel-import: " +
                              book +
                              "/s-link.vcf: skipped, cannot read it: Permission denied\n"
                              "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped\n");
}

// A name cannot break a message's line or send a terminal its escapes.
TEST_F(hostile_inputs, control_bytes_in_file_names_are_shown_escaped)
{
    dir.write_file("book/a.vcf", card("Ann", "1970-05-06"));
    dir.write_file("book/b\nc\t\x1B[2J.vcf", "");
    const std::string book = dir.file("book").string();
    expect_run(run_to_end(importer({book})), exited(0), data_file(ann_line),
               "tarnel-import: " + book + "/b\\nc\\t\\x1B[2J.vcf: skipped, it is empty\n" + one_summary);
    const std::string named =
        dir.write_file("in/d\x7F.vcf", "BEGIN:VCARD\r\nFN:Ann\r\nBDAY:--0506\r\nEND:VCARD\r\n");
    expect_run(run_to_end(importer({named})), exited(1), "",
               "tarnel-import: " + dir.file("in").string() +
                   "/d\\x7F.vcf:3: skipped \"Ann\": the birthday \"--0506\" has no year\n"
                   "tarnel-import: no birthday to write, so nothing is written to standard output\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 1 card skipped\n");
    const std::string nowhere = dir.file("no\x1B[2Jsuch/deeper/data").string();
    expect_run(run_to_end(importer({"-o", nowhere, input})), exited(1), "",
               "tarnel-import: cannot write " + dir.path().string() +
                   "/no\\x1B[2Jsuch/deeper/data: No such file or directory\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
    // An input named as the output as well.
    const std::string both = dir.write_file("in/e\x1B[2J.vcf", card("Ann", "1970-05-06")).string();
    expect_run(run_to_end(importer({"-o", both, both})), exited(1), "",
               "tarnel-import: " + dir.file("in").string() +
                   "/e\\x1B[2J.vcf is also an input, so it is left as it was\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
    // An output that nothing is written to.
    const std::string none = dir.write_file("in/none", "# no birthday yet\n").string();
    expect_run(run_to_end(importer({"-o", dir.file("in/f\x1B[2J").string(), none})), exited(1), "",
               "tarnel-import: no birthday to write, so " + dir.file("in").string() +
                   "/f\\x1B[2J is not created\n"
                   "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
}

}  // namespace
