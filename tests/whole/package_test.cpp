// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: its files and its dependencies, then
// its two programs run from a folder it was unpacked into. Nothing is installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/x_harness.h"
#include "whole/dock_session.h"

using namespace harness;

namespace {

// The folder package_file() searches for the .deb; source_dir on the next line is the reference
// side, whose examples and docs/README.user are compared with what the package ships.
const std::filesystem::path package_dir = TARNEL_PACKAGE_DIR;
const std::filesystem::path source_dir = TARNEL_SOURCE_DIR;

// The caller keeps the finished_run and checks its status, out and err itself, so one helper
// serves dpkg-deb, objdump, gzip and the unpacked programs alike.
finished_run run(const std::filesystem::path &program, std::vector<std::string> args, const temp_dir &dir)
{
    return run_to_end(program_options(program, std::move(args), dir.path()));
}

// The package the build left in its folder; its debug symbols are a package of their own.
std::filesystem::path package_file()
{
    // Collects each match instead of stopping at the first: directory_iterator has no fixed order,
    // so with two packages in the folder the one under test would be a matter of chance.
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(package_dir)) {
        const std::string name = entry.path().filename().string();
        // The underscore does the sorting: "tarnel_1.0_amd64.deb" passes, while
        // "tarnel-dbgsym_1.0_amd64.deb" already differs at its seventh character. The suffix keeps
        // out files such as .changes and .buildinfo.
        if (name.starts_with("tarnel_") && name.ends_with(".deb"))
            found.push_back(entry.path());
    }
    // Both none and several are refused, and the message names the folder and the count.
    // GoogleTest by default reports the exception as a failure of the test that called.
    if (found.size() != 1)
        throw std::runtime_error("expected one tarnel_*.deb in " + package_dir.string() + ", found " +
                                 std::to_string(found.size()));
    return found.front();
}

// One field of the package's control data, as dpkg-deb prints it, without the line end.
std::string control_field(const std::string &name, const temp_dir &dir)
{
    const auto result = run(DPKG_DEB_PATH, {"--field", package_file().string(), name}, dir);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. After a failure the caller goes on with whatever was printed.
    EXPECT_EQ(result.status, exited(0)) << result.err;
    std::string value = result.out;
    // Turns "tarnel\n" into "tarnel" so that callers can compare with plain literals. The test for
    // empty comes first because back() must not be called on an empty string.
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// "libc6 (>= 2.34), x11-utils" -> {"libc6", "x11-utils"}
std::set<std::string> package_names(const std::string &relations)
{
    // A set, so neither the order of the relations nor a package named twice matters to the
    // comparison.
    std::set<std::string> names;
    std::istringstream in(relations);
    for (std::string item; std::getline(in, item, ',');) {
        // Items after the first begin with the blank that follows the comma. For an item of
        // nothing but blanks the search gives npos, and erase then clears it.
        item.erase(0, item.find_first_not_of(' '));
        // Cuts at the first blank or parenthesis, whichever comes first: "libc6 (>= 2.34)" is cut
        // at index 5. Without either, npos keeps the whole item. Of alternatives such as "a | b"
        // just the first name remains.
        names.insert(item.substr(0, item.find_first_of(" (")));
    }
    return names;
}

// The package's contents in a fresh folder: <dir>/root/usr/bin/tarnel and so on.
std::filesystem::path unpack(const temp_dir &dir)
{
    const auto root = dir.file("root");
    // Extracting writes the files and nothing more: no maintainer script runs and dpkg's database
    // is left alone, so the test needs no root rights.
    const auto result = run(DPKG_DEB_PATH, {"--extract", package_file().string(), root.string()}, dir);
    EXPECT_EQ(result.status, exited(0)) << result.err;
    return root;
}

}  // namespace

TEST(package, holds_the_programs_their_manual_pages_and_the_documents)
{
    temp_dir dir("tarnel-package");
    const auto result = run(DPKG_DEB_PATH, {"--contents", package_file().string()}, dir);
    // Fatal, because without a listing the comparison below would merely repeat the failure at
    // length.
    ASSERT_EQ(result.status, exited(0)) << result.err;

    // Permissions, owner and path of every entry; size and date vary.
    std::vector<std::string> entries;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits a line of tar's verbose form: "-rwxr-xr-x root/root 1234 2026-01-02 10:00
        // ./usr/bin/tarnel" becomes "-rwxr-xr-x root/root ./usr/bin/tarnel". Reading stops at
        // white space, so a path holding a blank would be cut there.
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        entries.push_back(mode + " " + owner + " " + path);
    }
    // Compared as a whole and in order: a file added, dropped, moved or given another mode fails
    // the test, so a change to what is installed has to be made here too.
    const std::vector<std::string> expected = {
        "drwxr-xr-x root/root ./",
        "drwxr-xr-x root/root ./usr/",
        "drwxr-xr-x root/root ./usr/bin/",
        "-rwxr-xr-x root/root ./usr/bin/tarnel",
        "-rwxr-xr-x root/root ./usr/bin/tarnel-import",
        "drwxr-xr-x root/root ./usr/lib/",
        "drwxr-xr-x root/root ./usr/lib/systemd/",
        "drwxr-xr-x root/root ./usr/lib/systemd/user/",
        "-rw-r--r-- root/root ./usr/lib/systemd/user/tarnel-import.service",
        "drwxr-xr-x root/root ./usr/share/",
        "drwxr-xr-x root/root ./usr/share/doc/",
        "drwxr-xr-x root/root ./usr/share/doc/tarnel/",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/README.gz",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/changelog.gz",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/copyright",
        "drwxr-xr-x root/root ./usr/share/doc/tarnel/examples/",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/examples/birthdays",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/examples/birthdays.vcf",
        "drwxr-xr-x root/root ./usr/share/man/",
        "drwxr-xr-x root/root ./usr/share/man/man1/",
        "-rw-r--r-- root/root ./usr/share/man/man1/tarnel-import.1.gz",
        "-rw-r--r-- root/root ./usr/share/man/man1/tarnel.1.gz",
    };
    EXPECT_EQ(entries, expected) << result.out;
}

TEST(package, names_its_version_and_depends_on_its_libraries_and_on_xmessage)
{
    temp_dir dir("tarnel-package");
    EXPECT_EQ(control_field("Package", dir), "tarnel");
    EXPECT_EQ(control_field("Version", dir), TARNEL_VERSION);
    EXPECT_EQ(control_field("Section", dir), "x11");
    // The libraries come from the binary's own links (shlibs), x11-utils brings
    // /usr/bin/xmessage, init-system-helpers the deb-systemd-helper that the
    // maintainer scripts of the user unit call; a build-time library such as
    // libXtst has no place here.
    const std::string depends = control_field("Depends", dir);
    // Names without versions, as package_names() leaves them, and without ICU, which is checked
    // and removed first.
    const std::set<std::string> expected = {"init-system-helpers",
                                            "libc6",
                                            "libgcc-s1",
                                            "libsqlite3-0",
                                            "libstdc++6",
                                            "libx11-6",
                                            "libxext6",
                                            "libxpm4",
                                            "x11-utils"};
    // tarnel-import's ICU, whose package name carries its soname's version.
    std::set<std::string> names = package_names(depends);
    // Accepts "libicu" followed by digits alone: "libicu72" matches, "libicu-dev" fails at the
    // hyphen. The size check is needed because all_of is true for an empty range, which would let
    // a bare "libicu" through.
    const auto icu = std::find_if(names.begin(), names.end(), [](const std::string &name) {
        return name.starts_with("libicu") && name.size() > 6 &&
               std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    // Has to be fatal: erasing the end iterator on the next line would be undefined behaviour.
    ASSERT_NE(icu, names.end()) << depends;
    // Takes out the one match found, so a second ICU package among the dependencies would stay in
    // the set and fail the comparison.
    names.erase(icu);
    EXPECT_EQ(names, expected) << depends;
}

// ICU and SQLite are the importer's alone: the tile's program never loads them.
TEST(package, only_the_importer_links_icu_and_sqlite)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    // The dynamic section as objdump prints it. Its NEEDED entries name the libraries a program
    // links directly, not those that these libraries load in turn.
    auto needed = [&](const char *program) {
        const finished_run result =
            run("/usr/bin/objdump", {"-p", (root / "usr/bin" / program).string()}, dir);
        EXPECT_EQ(result.status, exited(0)) << result.err;
        return result.out;
    };
    const std::string tarnel = needed("tarnel");
    const std::string importer = needed("tarnel-import");
    // Also gives the two searches for absent names their worth: on empty output they would succeed
    // by themselves, but this one would fail. The run of blanks is objdump's column padding and
    // has to match exactly.
    EXPECT_NE(tarnel.find("NEEDED               libX11.so"), std::string::npos) << tarnel;
    // Searched without the NEEDED prefix, so a mention of the library anywhere in the output
    // fails, not just a direct link.
    EXPECT_EQ(tarnel.find("libicu"), std::string::npos) << tarnel;
    EXPECT_NE(importer.find("NEEDED               libicui18n.so"), std::string::npos) << importer;
    EXPECT_NE(importer.find("NEEDED               libicuuc.so"), std::string::npos) << importer;
    EXPECT_EQ(tarnel.find("libsqlite3"), std::string::npos) << tarnel;
    EXPECT_NE(importer.find("NEEDED               libsqlite3.so"), std::string::npos) << importer;
}

TEST(package, unpacked_programs_print_the_version_of_the_build_and_the_examples_are_the_sources)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);

    // Pairs a program's name in the package with the path of the built binary whose output it has
    // to repeat.
    struct program {
        const char *name;
        const char *built;
    };
    for (const program &p :
         {program{"tarnel", TARNEL_BINARY}, program{"tarnel-import", TARNEL_IMPORT_BINARY}}) {
        SCOPED_TRACE(p.name);
        const auto unpacked = run(root / "usr/bin" / p.name, {"--version"}, dir);
        const auto built = run(p.built, {"--version"}, dir);
        EXPECT_EQ(unpacked.status, exited(0));
        EXPECT_EQ(unpacked.err, "");
        // The first line is checked against the version here; whatever follows it is checked by
        // the comparison with the built program below. The literals are joined at compile time, so
        // TARNEL_VERSION has to be a string literal.
        EXPECT_TRUE(unpacked.out.starts_with(std::string(p.name) + " " TARNEL_VERSION "\n")) << unpacked.out;
        EXPECT_EQ(unpacked.out, built.out);
    }

    for (const char *example : {"birthdays", "birthdays.vcf"}) {
        SCOPED_TRACE(example);
        const std::string shipped = read_file(root / "usr/share/doc/tarnel/examples" / example);
        // Two empty strings would compare equal, so this keeps the next check from succeeding on
        // nothing.
        EXPECT_FALSE(shipped.empty());
        EXPECT_EQ(shipped, read_file(source_dir / "examples" / example));
    }

    // The README for users, not the tree's: that one names build steps and
    // files the package does not ship.
    const auto readme = run("/bin/gzip", {"-dc", (root / "usr/share/doc/tarnel/README.gz").string()}, dir);
    EXPECT_EQ(readme.status, exited(0)) << readme.err;
    // Compared after unpacking, since the compressed bytes depend on gzip's level and header as
    // well as on the text.
    EXPECT_EQ(readme.out, read_file(source_dir / "docs/README.user"));
}

// An example file's name within the package's examples folder, and the complete standard output
// expected once tarnel has loaded it.
struct example_case {
    const char *file;
    const char *loaded;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// example_case. Without it the parameter would be printed as raw bytes.
void PrintTo(const example_case &c, std::ostream *out)
{
    *out << c.file;
}

class package_example : public testing::TestWithParam<example_case> {};

// On 4 March no example birthday is today, so the first row holds still and a
// click on it opens a message window through the xmessage the package names.
TEST_P(package_example, unpacked_program_loads_it_and_a_click_opens_xmessage)
{
    const example_case &c = GetParam();
    // Declared ahead of the child process and the client, so it is destroyed after them and the
    // display outlasts both.
    xvfb_server server;
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);

    program_options options(root / "usr/bin/tarnel",
                            {"--file", (root / "usr/share/doc/tarnel/examples" / c.file).string()},
                            dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    // Pins the date: with the real clock an example birthday could fall on the day of the run, its
    // row would blink, and the first click would stop the blinking instead of opening a message.
    options.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process tarnel(options);
    ASSERT_TRUE(tarnel.wait_for_output(output_stream::standard_output, c.loaded))
        << tarnel.stdout_bytes() << tarnel.stderr_bytes();
    // The wait above ends once the expected text has appeared; this adds that nothing else was
    // printed with it.
    EXPECT_EQ(tarnel.stdout_bytes(), c.loaded);

    x_client x(server.display_name());
    const auto main_window = wait_for_window(x, "tarnel");
    // Fatal because the optional is dereferenced from here on.
    ASSERT_TRUE(main_window);
    // A window can exist before it is mapped, and a click sent that early would not reach it.
    ASSERT_TRUE(wait_for_viewable(x, *main_window));
    click(x, *main_window, 32, 8);
    // Not fatal, so that the clean-up of the message window below still runs.
    EXPECT_TRUE(wait_for_window(x, "xmessage")) << tarnel.stderr_bytes();
    EXPECT_EQ(tarnel.stderr_bytes(), "");

    // The message window is tarnel's child: ended by its id, reaped by tarnel.
    for (pid_t message : dock_session::children_of(tarnel.pid()))
        kill(message, SIGTERM);
    // A child that has ended stays a zombie until its parent waits for it, so this checks tarnel's
    // reaping and not just the signal sent above.
    EXPECT_TRUE(wait_until([&] { return dock_session::children_of(tarnel.pid()).empty(); }));
    EXPECT_TRUE(tarnel.running());
}

INSTANTIATE_TEST_SUITE_P(examples, package_example,
                         testing::Values(example_case{"birthdays", "Loaded 12 birthdays\n"},
                                         example_case{"birthdays.vcf", "Loaded 5 birthdays\n"}),
                         [](const testing::TestParamInfo<example_case> &test) {
                             std::string name = test.param.file;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names: "birthdays.vcf" becomes "birthdays_vcf".
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The vCard example holds five people of the plain one; the importer writes
// them as plain lines, and the unpacked tarnel loads what it wrote.
TEST(package, unpacked_importer_turns_the_vcard_example_into_a_data_file_tarnel_loads)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const auto data = dir.file("data");

    program_options import(
        root / "usr/bin/tarnel-import",
        {"-o", data.string(), (root / "usr/share/doc/tarnel/examples/birthdays.vcf").string()}, dir.path());
    import.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process importer(import);
    // The importer has to have ended before its data file is read, or the comparison could meet a
    // file not yet complete.
    EXPECT_EQ(importer.wait_for_exit(), exited(0));
    EXPECT_EQ(importer.stdout_bytes(), "");
    // The summary goes to standard error, which is why standard output is expected to be empty
    // even on success.
    EXPECT_EQ(importer.stderr_bytes(), "tarnel-import: 5 cards read, 5 birthdays written, 0 cards skipped\n");
    // The date in the heading is the faked one, which makes the whole file comparable byte for
    // byte. Days and months carry no leading zeros.
    EXPECT_EQ(read_file(data), "# Written by tarnel-import on 2026-03-04\n"
                               "3.1.1984 Ada\n"
                               "28.4.2001 Dmitri\n"
                               "4.7.1988 Greta\n"
                               "2.10.1957 Jonas\n"
                               "24.12.1982 Lars\n");

    xvfb_server server;
    // No faked clock this time: the number of birthdays loaded does not depend on the date, and no
    // row is clicked.
    program_options options(root / "usr/bin/tarnel", {"--file", data.string()}, dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    child_process tarnel(options);
    // Five, though the file has six lines: the heading that starts with "#" is not counted, and
    // the empty standard error below shows that it draws no complaint either.
    EXPECT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 5 birthdays\n"))
        << tarnel.stdout_bytes() << tarnel.stderr_bytes();
    EXPECT_EQ(tarnel.stderr_bytes(), "");
}

// The user unit that keeps ~/.tarnel/data in step: what it runs, and systemd's
// own judgement of it. systemd-analyze insists that the program exists, so it
// judges a copy that runs the unpacked one.
TEST(package, ships_a_user_unit_for_the_watcher_that_systemd_accepts)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const std::string unit = read_file(root / "usr/lib/systemd/user/tarnel-import.service");
    // Kept in a variable because it is used twice: to check the shipped unit, and to find the text
    // to replace in the copy. %h is systemd's specifier for the user's home.
    const std::string exec_start =
        "ExecStart=/usr/bin/tarnel-import --watch --address-books -o %h/.tarnel/data\n";
    // Fatal, since replace() further down would throw if the line were not found. The newline in
    // front ties the match to the start of a line.
    ASSERT_NE(unit.find("\n" + exec_start), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\n[Install]\nWantedBy=default.target\n"), std::string::npos) << unit;

    // Not enabled on install: the maintainer scripts enable only what was enabled before.
    const auto scripts = dir.file("control");
    const auto extracted = run(DPKG_DEB_PATH, {"--control", package_file().string(), scripts.string()}, dir);
    ASSERT_EQ(extracted.status, exited(0)) << extracted.err;
    const std::string postinst = read_file(scripts / "postinst");
    EXPECT_NE(postinst.find("was-enabled 'tarnel-import.service'"), std::string::npos) << postinst;

    // Comes after the checks that need no systemd, so those still count on a machine where the
    // rest is skipped.
    if (std::string(SYSTEMD_ANALYZE_PATH).empty())
        GTEST_SKIP() << "no systemd-analyze here";
    std::string copy = unit;
    // The quotes keep the path one word for systemd even if the temporary folder's name holds a
    // blank. The arguments stay those of the shipped unit.
    copy.replace(copy.find(exec_start), exec_start.size(),
                 "ExecStart=\"" + (root / "usr/bin/tarnel-import").string() +
                     "\" --watch --address-books -o %h/.tarnel/data\n");
    // The file keeps its name because systemd tells the type of a unit by its suffix.
    const auto copied = dir.write_file("unit/tarnel-import.service", copy);
    std::filesystem::create_directories(dir.file("runtime/systemd"));
    // --man=no leaves out the look-up of the manual pages the unit names, which need not be
    // installed on the machine running the test.
    program_options verify(SYSTEMD_ANALYZE_PATH, {"verify", "--user", "--man=no", copied.string()},
                           dir.path());
    // Points systemd-analyze at a runtime folder inside the temporary one, so the verdict does not
    // depend on a user session being there.
    verify.env = {{"XDG_RUNTIME_DIR", dir.file("runtime").string()}};
    const finished_run judged = run_to_end(verify);
    EXPECT_EQ(judged.status, exited(0)) << judged.err;
    // The exit status alone is not enough: systemd-analyze can print a warning, for example about
    // an unknown key, and still end with 0.
    EXPECT_EQ(judged.err, "");
    EXPECT_EQ(judged.out, "");
}
