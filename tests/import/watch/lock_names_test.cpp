// SPDX-License-Identifier: GPL-2.0-or-later
// The name of a watcher's lock: one for every way of writing one output,
// whether its folder is there yet or not, and another for another output.
#include "import/watch/watch_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(lock_names, every_spelling_of_one_output_names_one_lock_and_another_output_another)
{
    const harness::temp_dir dir;
    const std::string top = dir.path().string();
    fs::create_directories(dir.file("x"));
    fs::create_directory_symlink(dir.path(), dir.file("here"));
    fs::create_directory_symlink(dir.file("x"), dir.file("into_x"));
    const std::string out = top + "/out/data";
    const std::string before = lock_file_of(out);
    struct spelling {
        std::string path;
        bool same;
    };
    const spelling spellings[] = {
        {top + "/./out//data", true},
        {top + "/x/../out/data", true},
        {top + "/here/out/data", true},
        {top + "/out/missing/../data", true},  // ".." after a missing folder, as written
        {top + "/out/missing/../../out/data", true},
        {top + "/here/x/../here/out/./data", true},
        {top + "/out/date", false},
        {top + "/x/out/data", false},
        {top + "/into_x/out/data", false},
        {top + "/into_x/../out/data", true},  // ".." of a link that is there, as the system follows it
    };
    for (const bool folder_made : {false, true}) {
        if (folder_made)
            fs::create_directories(dir.file("out"));
        EXPECT_EQ(lock_file_of(out), before);
        for (const spelling &each : spellings) {
            SCOPED_TRACE(each.path + (folder_made ? ", the folder made" : ", no folder yet"));
            if (each.same)
                EXPECT_EQ(lock_file_of(each.path), before);
            else
                EXPECT_NE(lock_file_of(each.path), before);
        }
    }
}

}  // namespace
