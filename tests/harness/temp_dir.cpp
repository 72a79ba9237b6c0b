// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace harness {

// Gives a test its own folder: mkdtemp replaces the X's of the pattern in place with a unique
// ending and creates the folder, file and write_file build paths under it, and the destructor
// removes the whole tree. An unset or empty TMPDIR falls back to /tmp.
temp_dir::temp_dir(std::string_view prefix)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root = pattern;
}

temp_dir::~temp_dir()
{
    // Taking the error code keeps remove_all from throwing out of a destructor; a failed removal
    // is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path temp_dir::file(std::string_view relative) const
{
    // The argument must be relative: an absolute path would replace root instead of extending it.
    return root / relative;
}

std::filesystem::path temp_dir::write_file(std::string_view relative, std::string_view bytes) const
{
    auto target = file(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may only reach the disk, and fail, at this
    // point.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace harness
