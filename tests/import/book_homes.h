// SPDX-License-Identifier: GPL-2.0-or-later
// Home folders laid out as a user's, made from copies of the real address
// books in tests/data/addressbooks: a test never opens those in place.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness/temp_dir.h"
#include "harness/x_harness.h"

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

// tarnel-import as built, run in the test's folder on the date the fixtures'
// reports are written for, with `home` as its home: the XDG places are unset,
// so they follow the home folder alone, whatever the test runs in.
inline harness::program_options importer_in_home(std::vector<std::string> args, const harness::temp_dir &dir,
                                                 const std::filesystem::path &home)
{
    harness::program_options o(TARNEL_IMPORT_BINARY, std::move(args), dir.path());
    o.faketime = harness::faketime_frozen_at("2026-03-04 12:00:00");
    o.home = home.string();
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        o.env.emplace_back(name, std::nullopt);
    return o;
}
