// SPDX-License-Identifier: GPL-2.0-or-later
// A private temporary folder per test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string_view>

namespace harness {

class temp_dir {
public:
    // Creates a fresh folder under $TMPDIR (or /tmp), named after prefix.
    explicit temp_dir(std::string_view prefix = "tarnel-test");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::filesystem::path &path() const
    {
        return root;
    }
    // A path inside the folder; nothing is created.
    std::filesystem::path file(std::string_view relative) const;
    // Writes bytes exactly (creating parent folders) and returns the path.
    std::filesystem::path write_file(std::string_view relative, std::string_view bytes) const;

private:
    std::filesystem::path root;
};

// The whole content of a file; empty when it does not exist.
std::string read_file(const std::filesystem::path &path);

}  // namespace harness
