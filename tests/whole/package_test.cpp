// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: its files and its dependencies, then
// its three programs run from a folder it was unpacked into. Nothing is installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/notification_server.h"
#include "harness/x_harness.h"
#include "whole/dock_session.h"

using namespace harness;

namespace {

// Both paths come from build macros. package_dir is searched for the built .deb; source_dir is the
// tree whose examples, documents and icons the unpacked copies must match byte for byte.
const std::filesystem::path package_dir = TARNEL_PACKAGE_DIR;
const std::filesystem::path source_dir = TARNEL_SOURCE_DIR;
// The sizes of the theme's apps folders that the icon comes in.
const unsigned icon_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A shortcut for helpers that need no display, faked clock or extra environment. Tests that do
// need them fill in program_options themselves.
finished_run run(const std::filesystem::path &program, std::vector<std::string> args, const temp_dir &dir)
{
    return run_to_end(program_options(program, std::move(args), dir.path()));
}

// The package the build left in its folder; its debug symbols are a package of their own.
std::filesystem::path package_file()
{
    // Every match is collected instead of stopping at the first, so that a second package left in
    // the folder is noticed.
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(package_dir)) {
        const std::string name = entry.path().filename().string();
        // The underscore right after the name keeps out "tarnel-dbgsym_...", and the ending keeps
        // out other files of the build such as .changes.
        if (name.starts_with("tarnel_") && name.ends_with(".deb"))
            found.push_back(entry.path());
    }
    // With none there is nothing to return, and with two the choice would hang on the folder's
    // unspecified listing order. The exception fails the test that called.
    if (found.size() != 1)
        throw std::runtime_error("expected one tarnel_*.deb in " + package_dir.string() + ", found " +
                                 std::to_string(found.size()));
    return found.front();
}

std::string control_field(const std::string &name, const temp_dir &dir)
{
    // Given a single field name, dpkg-deb prints the value without the "Name:" in front.
    const auto result = run(DPKG_DEB_PATH, {"--field", package_file().string(), name}, dir);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so only fit
    // void functions. The other helpers here that return something do the same.
    EXPECT_EQ(result.status, exited(0)) << result.err;
    // The printed value ends in a newline that would spoil the comparisons with plain strings.
    std::string value = result.out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// "libc6 (>= 2.34), x11-utils" -> {"libc6", "x11-utils"}
std::set<std::string> package_names(const std::string &relations)
{
    std::set<std::string> names;
    std::istringstream in(relations);
    // Splitting "libc6 (>= 2.34), x11-utils" at the comma gives "libc6 (>= 2.34)" and "
    // x11-utils"; the next two lines drop the blank in front and the version behind.
    for (std::string item; std::getline(in, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        // With no blank or parenthesis in the item, find_first_of gives npos and substr keeps all
        // of it. The set folds a package that is named twice with different version bounds into
        // one name.
        names.insert(item.substr(0, item.find_first_of(" (")));
    }
    return names;
}

// The package's contents in a fresh folder: <dir>/root/usr/bin/tarnel and so on.
std::filesystem::path unpack(const temp_dir &dir)
{
    const auto root = dir.file("root");
    // --extract writes the file tree only: it runs no maintainer script and leaves the system's
    // package database alone, so the tests need no root rights. dpkg-deb makes the target folder
    // itself.
    const auto result = run(DPKG_DEB_PATH, {"--extract", package_file().string(), root.string()}, dir);
    EXPECT_EQ(result.status, exited(0)) << result.err;
    return root;
}

}  // namespace

TEST(package, holds_the_programs_their_manual_pages_and_the_documents)
{
    temp_dir dir("tarnel-package");
    const auto result = run(DPKG_DEB_PATH, {"--contents", package_file().string()}, dir);
    ASSERT_EQ(result.status, exited(0)) << result.err;

    // Permissions, owner and path of every entry; size and date vary.
    std::vector<std::string> entries;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        // A line such as "drwxr-xr-x root/root 0 2026-03-04 10:00 ./usr/" becomes "drwxr-xr-x
        // root/root ./usr/". Reading with >> swallows the run of blanks that lines up the size
        // column.
        fields >> mode >> owner >> size >> date >> time >> path;
        entries.push_back(mode + " " + owner + " " + path);
    }
    // The order counts too, since vectors are compared. Names sort by character, not by number or
    // letter case: 128x128 comes before 16x16, and README.gz before changelog.gz. A newly shipped
    // file needs its line at that place, along with lines for its new folders.
    const std::vector<std::string> expected = {
        "drwxr-xr-x root/root ./",
        "drwxr-xr-x root/root ./usr/",
        "drwxr-xr-x root/root ./usr/bin/",
        "-rwxr-xr-x root/root ./usr/bin/tarnel",
        "-rwxr-xr-x root/root ./usr/bin/tarnel-import",
        "-rwxr-xr-x root/root ./usr/bin/tarnel-notify",
        "drwxr-xr-x root/root ./usr/lib/",
        "drwxr-xr-x root/root ./usr/lib/systemd/",
        "drwxr-xr-x root/root ./usr/lib/systemd/user/",
        "-rw-r--r-- root/root ./usr/lib/systemd/user/tarnel-import.service",
        "-rw-r--r-- root/root ./usr/lib/systemd/user/tarnel-notify.service",
        "drwxr-xr-x root/root ./usr/share/",
        "drwxr-xr-x root/root ./usr/share/applications/",
        "-rw-r--r-- root/root ./usr/share/applications/tarnel.desktop",
        "drwxr-xr-x root/root ./usr/share/doc/",
        "drwxr-xr-x root/root ./usr/share/doc/tarnel/",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/README.gz",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/changelog.gz",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/copyright",
        "drwxr-xr-x root/root ./usr/share/doc/tarnel/examples/",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/examples/birthdays",
        "-rw-r--r-- root/root ./usr/share/doc/tarnel/examples/birthdays.vcf",
        "drwxr-xr-x root/root ./usr/share/icons/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/16x16/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/16x16/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/22x22/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/22x22/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/22x22/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/24x24/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/24x24/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/24x24/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/256x256/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/256x256/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/32x32/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/32x32/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/48x48/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/48x48/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/64x64/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/64x64/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/tarnel.png",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/scalable/",
        "drwxr-xr-x root/root ./usr/share/icons/hicolor/scalable/apps/",
        "-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/tarnel.svg",
        "drwxr-xr-x root/root ./usr/share/man/",
        "drwxr-xr-x root/root ./usr/share/man/man1/",
        "-rw-r--r-- root/root ./usr/share/man/man1/tarnel-import.1.gz",
        "-rw-r--r-- root/root ./usr/share/man/man1/tarnel-notify.1.gz",
        "-rw-r--r-- root/root ./usr/share/man/man1/tarnel.1.gz",
    };
    // The raw listing is added on failure because it still has the sizes and dates that the
    // entries leave out.
    EXPECT_EQ(entries, expected) << result.out;
}

TEST(package, names_its_version_and_depends_on_its_libraries_and_on_xmessage)
{
    temp_dir dir("tarnel-package");
    EXPECT_EQ(control_field("Package", dir), "tarnel");
    // The whole field has to equal the build's version, so a Debian revision added behind it would
    // fail here.
    EXPECT_EQ(control_field("Version", dir), TARNEL_VERSION);
    EXPECT_EQ(control_field("Section", dir), "x11");
    // tarnel-notify needs a notification server, which many desktops bring.
    EXPECT_EQ(control_field("Suggests", dir), "notification-daemon");
    // The libraries come from the binary's own links (shlibs), libsystemd0 from
    // tarnel-notify's sd-bus, x11-utils brings /usr/bin/xmessage,
    // init-system-helpers the deb-systemd-helper that the maintainer scripts of
    // the user units call; a build-time library such as libXtst has no place here.
    const std::string depends = control_field("Depends", dir);
    // Compared as a whole set, so a dependency too many fails just like a missing one. Version
    // bounds are already gone, so a newer minimum version of a library changes nothing here.
    const std::set<std::string> expected = {
        "init-system-helpers", "libc6",    "libgcc-s1", "libsqlite3-0", "libstdc++6",
        "libsystemd0",         "libx11-6", "libxext6",  "libxpm4",      "x11-utils"};
    // tarnel-import's ICU, whose package name carries its soname's version.
    std::set<std::string> names = package_names(depends);
    // Accepts "libicu" followed by digits only, which rules out a name like "libicu-dev". The
    // prefix has 6 characters, and the size check is needed because all_of is true for an empty
    // rest, so a bare "libicu" would pass otherwise.
    const auto icu = std::find_if(names.begin(), names.end(), [](const std::string &name) {
        return name.starts_with("libicu") && name.size() > 6 &&
               std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    // Has to stop the test: erasing the end iterator in the next line is undefined.
    ASSERT_NE(icu, names.end()) << depends;
    // Takes out one name only. A second ICU package would stay in the set and fail the comparison
    // below.
    names.erase(icu);
    EXPECT_EQ(names, expected) << depends;
}

// The program's dynamic section, with its NEEDED lines.
std::string dynamic_section(const std::filesystem::path &root, const char *program, const temp_dir &dir)
{
    // objdump reads the file without running it. NEEDED lists the direct links only, so a library
    // that is pulled in by another library does not show up here.
    const finished_run result = run("/usr/bin/objdump", {"-p", (root / "usr/bin" / program).string()}, dir);
    EXPECT_EQ(result.status, exited(0)) << result.err;
    return result.out;
}

// ICU and SQLite are the importer's alone: the tile's program never loads them.
TEST(package, only_the_importer_links_icu_and_sqlite)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    auto needed = [&](const char *program) { return dynamic_section(root, program, dir); };
    const std::string tarnel = needed("tarnel");
    const std::string importer = needed("tarnel-import");
    // This positive match also proves that the output has the expected layout. Without it, the
    // checks that a library is absent would pass on empty output as well.
    EXPECT_NE(tarnel.find("NEEDED               libX11.so"), std::string::npos) << tarnel;
    EXPECT_EQ(tarnel.find("libicu"), std::string::npos) << tarnel;
    // The match ends before the soname's version, so a new ICU release does not break the test.
    EXPECT_NE(importer.find("NEEDED               libicui18n.so"), std::string::npos) << importer;
    EXPECT_NE(importer.find("NEEDED               libicuuc.so"), std::string::npos) << importer;
    EXPECT_EQ(tarnel.find("libsqlite3"), std::string::npos) << tarnel;
    EXPECT_NE(importer.find("NEEDED               libsqlite3.so"), std::string::npos) << importer;
}

// sd-bus is the notifier's alone, and the notifier needs no X, ICU or SQLite.
TEST(package, only_the_notifier_links_sd_bus_and_it_links_no_x_icu_or_sqlite)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const std::string notifier = dynamic_section(root, "tarnel-notify", dir);
    // Here the soname's version is part of the match: the package depends on libsystemd0, which
    // goes with libsystemd.so.0.
    EXPECT_NE(notifier.find("NEEDED               libsystemd.so.0"), std::string::npos) << notifier;
    // "libX" is a prefix on purpose: it covers libX11, libXext, libXpm and whatever other X
    // library starts that way.
    for (const char *library : {"libX", "libicu", "libsqlite3"})
        EXPECT_EQ(notifier.find(library), std::string::npos) << library << "\n" << notifier;
    for (const char *program : {"tarnel", "tarnel-import"}) {
        const std::string other = dynamic_section(root, program, dir);
        EXPECT_EQ(other.find("libsystemd"), std::string::npos) << program << "\n" << other;
    }
}

TEST(package, unpacked_programs_print_the_version_of_the_build_and_the_examples_are_the_sources)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);

    // A program's name in the package, next to the path of the same program as the build left it.
    struct program {
        const char *name;
        const char *built;
    };
    for (const program &p : {program{"tarnel", TARNEL_BINARY}, program{"tarnel-import", TARNEL_IMPORT_BINARY},
                             program{"tarnel-notify", TARNEL_NOTIFY_BINARY}}) {
        SCOPED_TRACE(p.name);
        const auto unpacked = run(root / "usr/bin" / p.name, {"--version"}, dir);
        const auto built = run(p.built, {"--version"}, dir);
        EXPECT_EQ(unpacked.status, exited(0));
        EXPECT_EQ(unpacked.err, "");
        // The literals around TARNEL_VERSION are joined at compile time, so the macro has to be a
        // string literal. Only the first line is pinned here; the comparison with the built
        // program below covers the rest of the output.
        EXPECT_TRUE(unpacked.out.starts_with(std::string(p.name) + " " TARNEL_VERSION "\n")) << unpacked.out;
        EXPECT_EQ(unpacked.out, built.out);
    }

    for (const char *example : {"birthdays", "birthdays.vcf"}) {
        SCOPED_TRACE(example);
        const std::string shipped = read_file(root / "usr/share/doc/tarnel/examples" / example);
        // Two empty strings would be equal as well, so the comparison below only means something
        // once the shipped text is known to have content.
        EXPECT_FALSE(shipped.empty());
        EXPECT_EQ(shipped, read_file(source_dir / "examples" / example));
    }

    // The README for users, not the tree's: that one names build steps and
    // files the package does not ship.
    const auto readme = run("/bin/gzip", {"-dc", (root / "usr/share/doc/tarnel/README.gz").string()}, dir);
    EXPECT_EQ(readme.status, exited(0)) << readme.err;
    // The unpacked text is compared and not the .gz, whose bytes also depend on how it was
    // compressed.
    EXPECT_EQ(readme.out, read_file(source_dir / "docs/README.user"));

    for (const char *page : {"tarnel.1", "tarnel-import.1", "tarnel-notify.1"}) {
        SCOPED_TRACE(page);
        // The ".gz" is added to the finished path as a string: "tarnel.1" becomes
        // ".../man1/tarnel.1.gz", while the page in docs is read under its plain name.
        const auto shipped =
            run("/bin/gzip", {"-dc", (root / "usr/share/man/man1" / page).string() + ".gz"}, dir);
        EXPECT_EQ(shipped.status, exited(0)) << shipped.err;
        EXPECT_EQ(shipped.out, read_file(source_dir / "docs" / page));
    }
}

// An example's file name and the exact line that tarnel prints after loading it. Adding or
// removing a birthday in an example changes the count that belongs here.
struct example_case {
    const char *file;
    const char *loaded;
};

// gtest finds this by argument type. Without it, it would show the struct's raw bytes, which are
// pointers and say nothing about the case.
void PrintTo(const example_case &c, std::ostream *out)
{
    *out << c.file;
}

// Empty, as it only ties the parameter type to the TEST_P below and to its list of cases. The
// other parameterised fixtures here work the same way.
class package_example : public testing::TestWithParam<example_case> {};

// On 4 March no example birthday is today, so the first row holds still and a
// click on it opens a message window through the xmessage the package names.
TEST_P(package_example, unpacked_program_loads_it_and_a_click_opens_xmessage)
{
    const example_case &c = GetParam();
    // Declared before the program and the X client, hence destroyed after them, so the display
    // outlasts both of its users.
    xvfb_server server;
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);

    program_options options(root / "usr/bin/tarnel",
                            {"--file", (root / "usr/share/doc/tarnel/examples" / c.file).string()},
                            dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    // The date has to stay one on which no example birthday falls: a first row that blinks would
    // take the click differently.
    options.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process tarnel(options);
    // The loaded line comes before any look at windows, so a failed start is reported here with
    // both of its output streams and not as a missing window.
    ASSERT_TRUE(tarnel.wait_for_output(output_stream::standard_output, c.loaded))
        << tarnel.stdout_bytes() << tarnel.stderr_bytes();
    // Checks the whole of the output, so anything printed besides the loaded line fails.
    EXPECT_EQ(tarnel.stdout_bytes(), c.loaded);

    x_client x(server.display_name());
    const auto main_window = wait_for_window(x, "tarnel");
    // Has to stop the test, since the next lines dereference the result.
    ASSERT_TRUE(main_window);
    // X delivers pointer events only to windows that are viewable, so a click sent before that
    // would be lost.
    ASSERT_TRUE(wait_for_viewable(x, *main_window));
    click(x, *main_window, 32, 8);
    EXPECT_TRUE(wait_for_window(x, "xmessage")) << tarnel.stderr_bytes();
    EXPECT_EQ(tarnel.stderr_bytes(), "");

    // The message window is tarnel's child: ended by its id, reaped by tarnel.
    for (pid_t message : dock_session::children_of(tarnel.pid()))
        kill(message, SIGTERM);
    // An ended child remains in the process table until its parent waits for it, so the list may
    // take a moment to become empty. Afterwards tarnel itself must still be running.
    EXPECT_TRUE(wait_until([&] { return dock_session::children_of(tarnel.pid()).empty(); }));
    EXPECT_TRUE(tarnel.running());
}

INSTANTIATE_TEST_SUITE_P(examples, package_example,
                         testing::Values(example_case{"birthdays", "Loaded 12 birthdays\n"},
                                         example_case{"birthdays.vcf", "Loaded 5 birthdays\n"}),
                         [](const testing::TestParamInfo<example_case> &test) {
                             // gtest allows only letters, digits and underscores in a test name,
                             // so "birthdays.vcf" becomes "birthdays_vcf".
                             std::string name = test.param.file;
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

    // The clock is faked because the importer writes the current date into the first line of its
    // file, which is compared in full below.
    program_options import(
        root / "usr/bin/tarnel-import",
        {"-o", data.string(), (root / "usr/share/doc/tarnel/examples/birthdays.vcf").string()}, dir.path());
    import.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process importer(import);
    // The streams and the data file are read only after the exit, when nothing more can be added
    // to them.
    EXPECT_EQ(importer.wait_for_exit(), exited(0));
    EXPECT_EQ(importer.stdout_bytes(), "");
    EXPECT_EQ(importer.stderr_bytes(), "tarnel-import: 5 cards read, 5 birthdays written, 0 cards skipped\n");
    // The people are in order of name, not of date, and days and months have no leading zero. The
    // first line carries a digest of the others, so a changed person in the vCard example means a
    // new digest here too.
    EXPECT_EQ(read_file(data),
              "# Written by tarnel-import on 2026-03-04 (digest of the lines below: 3bfe2a4c9f7ce9ca)\n"
              "3.1.1984 Ada\n"
              "28.4.2001 Dmitri\n"
              "4.7.1988 Greta\n"
              "2.10.1957 Jonas\n"
              "24.12.1982 Lars\n");

    xvfb_server server;
    // No faked clock this time: only the number of loaded birthdays is checked, and no row or
    // message that would depend on the day.
    program_options options(root / "usr/bin/tarnel", {"--file", data.string()}, dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    child_process tarnel(options);
    EXPECT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 5 birthdays\n"))
        << tarnel.stdout_bytes() << tarnel.stderr_bytes();
    // Also shows that tarnel takes the "#" line at the top of the file without complaint.
    EXPECT_EQ(tarnel.stderr_bytes(), "");
}

// The arguments bring their own leading blank, or are empty. They are put straight behind the
// program's name, so " --watch" gives "tarnel-import --watch" and "" leaves no blank at the end of
// the line.
struct unit_case {
    const char *program;
    const char *arguments;  // after the program in ExecStart
};

void PrintTo(const unit_case &c, std::ostream *out)
{
    *out << c.program;
}

class package_unit : public testing::TestWithParam<unit_case> {};

// The user units of the watcher and the notifier: what each runs, and systemd's
// own judgement of it. systemd-analyze insists that the program exists, so it
// judges a copy that runs the unpacked one.
TEST_P(package_unit, runs_the_program_restarts_it_on_failure_and_systemd_accepts_it)
{
    const unit_case &c = GetParam();
    const std::string name = std::string(c.program) + ".service";
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const std::string unit = read_file(root / "usr/lib/systemd/user" / name);
    // The newline at the end makes further arguments in the unit a mismatch. The %h among the
    // importer's arguments stays as it is: systemd puts in the home folder only when it loads the
    // unit.
    const std::string exec_start = "ExecStart=/usr/bin/" + std::string(c.program) + c.arguments + "\n";
    // The newline in front ties the match to the start of a line. This one is an ASSERT because
    // the same text is searched again below to be replaced, and replace throws when given npos.
    ASSERT_NE(unit.find("\n" + exec_start), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\n[Install]\nWantedBy=default.target\n"), std::string::npos) << unit;
    // It needs nothing but the session that runs it: no unit ordering.
    for (const char *ordering : {"\nAfter=", "\nBefore=", "\nRequires=", "\nWants=", "\nBindsTo="})
        EXPECT_EQ(unit.find(ordering), std::string::npos) << ordering << unit;

    // Not enabled on install: the maintainer scripts enable only what was enabled before.
    const auto scripts = dir.file("control");
    // --control unpacks the maintainer scripts and control files, which --extract leaves out.
    const auto extracted = run(DPKG_DEB_PATH, {"--control", package_file().string(), scripts.string()}, dir);
    ASSERT_EQ(extracted.status, exited(0)) << extracted.err;
    const std::string postinst = read_file(scripts / "postinst");
    EXPECT_NE(postinst.find("was-enabled '" + name + "'"), std::string::npos) << postinst;

    // All checks of the unit's text and of postinst are done by now, so skipping drops nothing but
    // systemd's own judgement.
    if (std::string(SYSTEMD_ANALYZE_PATH).empty())
        GTEST_SKIP() << "no systemd-analyze here";
    std::string copy = unit;
    // Only the program's path changes; the arguments stay those that are shipped. The quotes keep
    // the path one word even if the temporary folder has a blank in its name.
    copy.replace(copy.find(exec_start), exec_start.size(),
                 "ExecStart=\"" + (root / "usr/bin" / c.program).string() + "\"" + c.arguments + "\n");
    // The copy keeps its file name because systemd takes the kind of unit from the ".service"
    // ending.
    const auto copied = dir.write_file("unit/" + name, copy);
    std::filesystem::create_directories(dir.file("runtime/systemd"));
    // --user judges it as a unit of the user manager, the kind it is installed as, and --man=no
    // leaves out the lookup of manual pages, which are not installed here.
    program_options verify(SYSTEMD_ANALYZE_PATH, {"verify", "--user", "--man=no", copied.string()},
                           dir.path());
    verify.env = {{"XDG_RUNTIME_DIR", dir.file("runtime").string()}};
    const finished_run judged = run_to_end(verify);
    EXPECT_EQ(judged.status, exited(0)) << judged.err;
    // The exit status alone is not enough: a warning can be printed for a unit that is still
    // accepted.
    EXPECT_EQ(judged.err, "");
    EXPECT_EQ(judged.out, "");
}

INSTANTIATE_TEST_SUITE_P(units, package_unit,
                         testing::Values(unit_case{"tarnel-import",
                                                   " --watch --address-books -o %h/.tarnel/data"},
                                         unit_case{"tarnel-notify", ""}),
                         [](const testing::TestParamInfo<unit_case> &test) {
                             std::string name = test.param.program;
                             // The dash is not allowed in a gtest name: "tarnel-import" becomes
                             // "tarnel_import".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// One run of the notifier: the example it reads, the faked time, the options put in front of -p,
// and the whole expected output, which is empty when nothing is due.
struct print_case {
    const char *file;  // of the examples
    const char *clock;
    std::vector<std::string> options;
    const char *printed;
};

// The clock is shown as well because birthdays.vcf occurs in two cases.
void PrintTo(const print_case &c, std::ostream *out)
{
    *out << c.file << " on " << c.clock;
}

class package_print : public testing::TestWithParam<print_case> {};

// What the notices of the day would say for the shipped examples; -p keeps no
// record, so the state folder stays unmade.
TEST_P(package_print, unpacked_notifier_prints_the_birthdays_due_in_an_example)
{
    const print_case &c = GetParam();
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    // A copy, since the case is const. With no options of its own, a case runs just "-p -f" and
    // the path.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p", "-f", (root / "usr/share/doc/tarnel/examples" / c.file).string()});
    program_options options(root / "usr/bin/tarnel-notify", args, dir.path());
    options.home = dir.path().string();
    options.faketime = faketime_start_at(c.clock);
    // The state folder is named but not created, so that the last check can tell whether the
    // program made it. Printing has to work with no session bus address at all.
    options.env = {{"XDG_STATE_HOME", dir.file("state").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    const finished_run printed = run_to_end(options);
    EXPECT_EQ(printed.status, exited(0));
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.out, c.printed);
    EXPECT_FALSE(std::filesystem::exists(dir.file("state")));
}

// From 16 February 2027 it is 12 days to the 28th and 9 more to 9 March, so Chiara's 21 days are
// printed although 21 is not among the -d numbers. The second case relies on the default days: 17
// to 24 December is 7. In the third, the next birthday is Dmitri's on 28 April, 55 days away, and
// nothing is printed.
INSTANTIATE_TEST_SUITE_P(examples, package_print,
                         testing::Values(print_case{"birthdays",
                                                    "2027-02-16 10:00:00",
                                                    {"-d", "0,1,7,30"},
                                                    "Bruno turns 36 tomorrow\n"
                                                    "Chiara turns 49 in 21 days, on Tuesday 9 March\n"},
                                         print_case{"birthdays.vcf",
                                                    "2026-12-17 07:00:00",
                                                    {},
                                                    "Lars turns 44 in 7 days, on Thursday 24 December\n"},
                                         print_case{"birthdays.vcf", "2026-03-04 10:00:00", {}, ""}),
                         [](const testing::TestParamInfo<print_case> &test) {
                             // File and clock together keep the names distinct, which gtest
                             // requires: "birthdays.vcf" on its second date gives
                             // "birthdays_vcf_2026_03_04_10_00_00". The cast below matters because
                             // isalnum is undefined for negative char values.
                             std::string name = std::string(test.param.file) + "_" + test.param.clock;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The unpacked notifier against a real notification server: dunst on a
// private session bus. One --once gives one notice of both birthdays due; the
// record it keeps makes a second --once give nothing.
TEST(package, unpacked_notifier_gives_dunst_one_notice_once)
{
    // Declared before the server, so the bus is destroyed after it.
    session_bus bus;
    notification_server server(bus);
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const auto record = dir.file("state/tarnel/notified");

    // Both runs share file, options, clock and state folder. The only thing that differs for the
    // second is the record left by the first.
    auto notify_once = [&] {
        program_options options(
            root / "usr/bin/tarnel-notify",
            {"--once", "-d", "0,1,7,30", "-f", (root / "usr/share/doc/tarnel/examples/birthdays").string()},
            dir.path());
        options.home = dir.path().string();
        options.faketime = faketime_start_at("2027-02-16 10:00:00");
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                       {"XDG_STATE_HOME", dir.file("state").string()}};
        return run_to_end(options);
    };
    const finished_run first = notify_once();
    EXPECT_EQ(first.status, exited(0)) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    // Two birthdays make one notice and not two. Its text has a newline between the lines but none
    // at the end, unlike the output of -p.
    const std::vector<shown_notice> expected = {{"tarnel", "2 birthdays",
                                                 "Bruno turns 36 tomorrow\n"
                                                 "Chiara turns 49 in 21 days, on Tuesday 9 March",
                                                 "x-tarnel.birthday"}};
    EXPECT_EQ(server.notices(), expected);
    // Checked before the second run, whose silence is meant to come from this record.
    EXPECT_FALSE(read_file(record).empty());

    const finished_run second = notify_once();
    EXPECT_EQ(second.status, exited(0)) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // The same list as before: a second notice would have added an entry.
    EXPECT_EQ(server.notices(), expected);
}

// A PNG's width, height and colour type, from its IHDR chunk.
struct png_header {
    // These defaults are what bytes that are not a PNG come back with. They match no real image,
    // as a PNG has no zero width and no colour type of -1.
    unsigned width = 0;
    unsigned height = 0;
    int colour_type = -1;
    bool operator==(const png_header &) const = default;
};

// Lets a failed EXPECT_EQ print "64x64 colour type 6" in place of raw bytes.
std::ostream &operator<<(std::ostream &out, const png_header &h)
{
    return out << h.width << "x" << h.height << " colour type " << h.colour_type;
}

png_header read_png_header(const std::string &bytes)
{
    png_header header;
    // 26 bytes reach just past the colour type: 8 of signature, 4 of chunk length, 4 of chunk
    // name, 4 of width, 4 of height, 1 of bit depth, 1 of colour type. The size is tested first,
    // so the reads below stay inside the string.
    if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return header;
    auto big_endian = [&](std::size_t at) {
        unsigned value = 0;
        // The bytes 00 00 01 00 give 256. The cast to unsigned char keeps a byte from 0x80 upwards
        // from turning negative and filling the higher bits where char is signed.
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    header.width = big_endian(16);
    header.height = big_endian(20);
    header.colour_type = static_cast<unsigned char>(bytes[25]);
    return header;
}

// The RGBA pixels of an image, as ImageMagick decodes it.
std::string rgba_pixels(const std::filesystem::path &image, const temp_dir &dir)
{
    // The icon is called tarnel.png in every size, so each call for one overwrites the file of the
    // call before. That works because the bytes are read and returned before the next call.
    const auto pixels = dir.file(image.filename().string() + ".rgba");
    // The "rgba:" format has no header: four bytes a pixel, row by row. This way two PNGs compare
    // equal when their pixels do, even if they were compressed differently.
    const auto decoded =
        run("/usr/bin/convert", {image.string(), "-depth", "8", "rgba:" + pixels.string()}, dir);
    EXPECT_EQ(decoded.status, exited(0)) << decoded.err;
    return read_file(pixels);
}

// The notices' icon "tarnel": the SVG, and a PNG in each of the theme's sizes
// that a renderer draws from it pixel for pixel (scripts/render-icons.sh).
TEST(package, ships_the_icon_tarnel_in_every_hicolor_size_drawn_from_its_svg)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const auto hicolor = root / "usr/share/icons/hicolor";
    const auto svg = hicolor / "scalable/apps/tarnel.svg";
    EXPECT_EQ(read_file(svg), read_file(source_dir / "icons/tarnel.svg"));
    for (const unsigned size : icon_sizes) {
        SCOPED_TRACE(size);
        const std::string folder = std::to_string(size) + "x" + std::to_string(size) + "/apps";
        const auto png = hicolor / folder / "tarnel.png";
        EXPECT_EQ(read_file(png), read_file(source_dir / "icons/hicolor" / folder / "tarnel.png"));
        // Colour type 6 is red, green and blue with alpha. The extra parentheses are needed
        // because the macro would otherwise split its arguments at the commas inside the braces.
        EXPECT_EQ(read_png_header(read_file(png)), (png_header{size, size, 6}));

        const auto rendered = dir.file("rendered-" + std::to_string(size) + ".png");
        const auto drawn = run("/usr/bin/rsvg-convert",
                               {"-w", std::to_string(size), "-h", std::to_string(size), "-o",
                                rendered.string(), svg.string()},
                               dir);
        ASSERT_EQ(drawn.status, exited(0)) << drawn.err;
        const std::string pixels = rgba_pixels(png, dir);
        // For size 16 that is 16 * 16 * 4 = 1024 bytes. It stops the test on a mismatch, which
        // also keeps the substr calls below within the string.
        ASSERT_EQ(pixels.size(), std::size_t{size} * size * 4);
        // EXPECT_TRUE on a plain comparison, as EXPECT_EQ would print the binary pixels on
        // failure, 262144 bytes an image at size 256.
        EXPECT_TRUE(pixels == rgba_pixels(rendered, dir))
            << "the SVG does not draw the pixels of " << folder << "/tarnel.png; run scripts/render-icons.sh";
        if (size == 64) {
            // The tile's look: clear outside the rounded frame, the grey panel inside it.
            EXPECT_EQ(pixels.substr(0, 4), std::string(4, '\0'));
            // Row 20, column 10 of the 64 wide image: pixel 20 * 64 + 10 = 1290, so byte 5160. The
            // four bytes are red, green, blue and a full alpha.
            EXPECT_EQ(pixels.substr((20 * 64 + 10) * 4, 4), "\x8e\x96\x8a\xff");
        }
    }
}

// The desktop entry that the notices name: valid, starting the tile, with its icon.
TEST(package, ships_the_desktop_entry_that_the_notices_name)
{
    temp_dir dir("tarnel-package");
    const auto root = unpack(dir);
    const auto entry = root / "usr/share/applications/tarnel.desktop";
    const std::string text = read_file(entry);
    EXPECT_EQ(text, read_file(source_dir / "desktop/tarnel.desktop"));
    const auto checked = run("/usr/bin/desktop-file-validate", {entry.string()}, dir);
    EXPECT_EQ(checked.status, exited(0)) << checked.err;
    // The validator can print hints or warnings and still exit with 0, so its output has to be
    // empty too.
    EXPECT_EQ(checked.out + checked.err, "");
    // The newlines on both sides make each a whole line, so "Exec=tarnel" with an argument behind
    // it would not match.
    for (const char *line :
         {"\nType=Application\n", "\nExec=tarnel\n", "\nIcon=tarnel\n", "\nNoDisplay=true\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
