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
