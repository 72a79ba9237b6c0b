// SPDX-License-Identifier: GPL-2.0-or-later
// Running a program as another user, as a test run by root must for file
// permissions to hold it back at all. That user cannot reach anything below a
// folder only its owner may enter, and the checkout, build/ with it, may sit
// below one (/root, a `mktemp -d` folder): so the program runs from a copy in a
// folder of the test's own that others may enter, never from build/.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "harness/child_process.h"
#include "harness/temp_dir.h"

namespace harness {

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// A copy of a program that every user may run, alone in a folder that every
// user may enter; removed with it. The programs under test link only system
// libraries (the sanitizer runtimes included), and the faked clock is
// libfaketime's own: the constructor checks that others may reach the copy and
// libfaketime, and throws, naming the folder in the way, when they cannot.
class program_copy_for_others {
public:
    explicit program_copy_for_others(const std::filesystem::path &program);

    const std::filesystem::path &path() const
    {
        return copy;
    }

private:
    temp_dir folder{"tarnel-program"};
    std::filesystem::path copy;
};

// Rewrites the options so that, run by root, the copy runs as nobody (setpriv,
// no supplementary groups) with the options' faked clock and arguments, and
// opens folder (the test's own, holding its inputs and outputs) for others to
// enter and read. Run by anyone else, the program runs as that user, whom
// permissions hold back already: the options only name the copy.
void run_as_nobody(program_options &options, const program_copy_for_others &program,
                   const std::filesystem::path &folder);

// Empty when every user may reach the path (enter each folder above it and read
// it, and run it when it is a program); otherwise the first folder or file in the way.
std::filesystem::path first_unreachable_by_others(const std::filesystem::path &path, bool program);

}  // namespace harness
