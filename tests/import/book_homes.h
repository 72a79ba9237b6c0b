// SPDX-License-Identifier: GPL-2.0-or-later
// Home folders laid out as a user's, made from copies of the real address
// books in tests/data/addressbooks: a test never opens those in place.
#pragma once

#include <filesystem>
#include <string>

#include "harness/temp_dir.h"

inline const std::filesystem::path address_book_fixtures = TARNEL_SOURCE_DIR "/tests/data/addressbooks";

// The Thunderbird profile with its three books, and Evolution's two books,
// in one home folder `relative` inside the test's folder.
inline std::filesystem::path copy_fixture_home(const harness::temp_dir &dir,
                                               const std::string &relative = "home")
{
    namespace fs = std::filesystem;
    const fs::path home = dir.file(relative);
    fs::create_directories(home);
    const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::copy(address_book_fixtures / "thunderbird/home", home, options);
    fs::copy(address_book_fixtures / "evolution/home", home, options);
    return home;
}

// The profile folder of the copied Thunderbird home.
inline const std::string fixture_profile = ".thunderbird/1v5qvck0.default-esr";
