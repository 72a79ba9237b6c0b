// SPDX-License-Identifier: GPL-2.0-or-later
// The version that project() gives the programs is the one the Debian package
// and the manual pages carry: a release that bumps one and forgets the others fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path source_dir = TARNEL_SOURCE_DIR;

std::string first_line_starting(const std::filesystem::path &path, const std::string &start)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(start))
            return line;
    return "";
}

}  // namespace

TEST(version, the_debian_changelog_names_the_project_version_first)
{
    std::ifstream in(source_dir / "debian/changelog");
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    EXPECT_EQ(first.substr(0, first.find(')') + 1), "tarnel (" TARNEL_VERSION ")") << first;
}

TEST(version, each_manual_page_header_names_its_program_and_the_project_version)
{
    struct page {
        const char *file;
        const char *program;  // the header's source field is "<program> <version>"
    };
    for (const page &p : {page{"docs/tarnel.1", "tarnel"}, page{"docs/tarnel-import.1", "tarnel"},
                          page{"docs/tarnel-notify.1", "tarnel"}}) {
        SCOPED_TRACE(p.file);
        const std::string header = first_line_starting(source_dir / p.file, ".TH ");
        const std::string source = "\"" + std::string(p.program) + " " TARNEL_VERSION "\"";
        EXPECT_NE(header.find(source), std::string::npos) << header;
    }
}

namespace {

std::string read_page(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line)) {
        // "tarnel\-import" and "tarnel-import" are the same name on the page.
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
            line.erase(at, 1);
        text += line + "\n";
    }
    return text;
}

}  // namespace

// The three pages are one release's: one date, and each leads to the other two
// programs and to the users' guide that the package installs.
TEST(manual_pages, share_one_date_and_each_names_the_other_two_and_the_guide)
{
    const char *const programs[] = {"tarnel", "tarnel-import", "tarnel-notify"};
    std::string first_date;
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        const std::string text = read_page(source_dir / "docs" / (std::string(program) + ".1"));
        const std::size_t header = text.find(".TH ");
        ASSERT_NE(header, std::string::npos);
        const std::size_t open = text.find('"', header);
        const std::string date = text.substr(open + 1, text.find('"', open + 1) - open - 1);
        if (first_date.empty())
            first_date = date;
        EXPECT_EQ(date, first_date);

        const std::size_t see_also = text.find("\n.SH SEE ALSO\n");
        ASSERT_NE(see_also, std::string::npos);
        const std::string section = text.substr(see_also, text.find("\n.SH ", see_also + 1) - see_also);
        for (const char *other : programs) {
            if (std::string(other) != program) {
                EXPECT_NE(section.find(".BR " + std::string(other) + " (1)"), std::string::npos) << other;
            }
        }
        EXPECT_NE(section.find("/usr/share/doc/tarnel/README.gz"), std::string::npos) << section;
    }
}
