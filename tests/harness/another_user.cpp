// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/another_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef LIBFAKETIME_PATH
#error "LIBFAKETIME_PATH must name libfaketime.so.1"
#endif

namespace fs = std::filesystem;

namespace harness {

namespace {

// Lets a test run by root start a program as an unprivileged user, by copying it into a folder
// others may enter and rewriting the start options. The constructor of program_copy_for_others
// makes the copy and checks that others can reach it and libfaketime, so a closed folder shows up
// as an exception before any start. run_as_nobody then turns the options into a setpriv command
// around that copy. Both checks go through first_unreachable_by_others, which walks the path from
// the root down.
constexpr auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;

void require_reachable(const fs::path &path, bool program)
{
    const auto blocker = first_unreachable_by_others(path, program);
    if (!blocker.empty())
        throw std::runtime_error("another user cannot reach " + path.string() + ": " + blocker.string() +
                                 " is closed to others");
}

}  // namespace

fs::path first_unreachable_by_others(const fs::path &path, bool program)
{
    // Made absolute and freed of "." and ".." first, so that each prefix built below is one folder
    // on the way and the last one equals full.
    const fs::path full = fs::absolute(path).lexically_normal();
    fs::path at;
    for (const auto &part : full) {
        at /= part;
        struct stat status {};
        if (stat(at.c_str(), &status) != 0)
            return at;
        const bool last = at == full;
        mode_t needed = S_IXOTH;
        // A folder needs only the enter bit, even as the last part. A program file needs read and
        // execute for others (mode 0755 passes, 0750 does not), any other file just read.
        if (last)
            needed = S_ISDIR(status.st_mode) ? S_IXOTH : (program ? S_IROTH | S_IXOTH : S_IROTH);
        if ((status.st_mode & needed) != needed)
            return at;
    }
    return {};
}

// The copy's path is built from folder, which works because folder is declared before copy and so
// exists already.
program_copy_for_others::program_copy_for_others(const fs::path &program)
    : copy(folder.path() / program.filename())
{
    // mkdtemp makes the folder with mode 0700, which would keep everyone but its owner out.
    fs::permissions(folder.path(), open_folder);
    fs::copy_file(program, copy);
    fs::permissions(copy, open_folder);
    require_reachable(copy, true);
    require_reachable(LIBFAKETIME_PATH, false);
}

void run_as_nobody(program_options &options, const program_copy_for_others &program, const fs::path &folder)
{
    options.program = program.path();
    // Without root there is no user to switch to. The faketime option stays set here, and
    // child_process applies it as usual.
    if (geteuid() != 0)
        return;
    fs::permissions(folder, open_folder);
    require_reachable(folder, false);
    std::vector<std::string> args{"--reuid=" + std::to_string(nobody_uid),
                                  "--regid=" + std::to_string(nobody_gid), "--clear-groups"};
    // The faked clock is preloaded into the program alone: set up in setpriv,
    // still root, its shared state would be closed to nobody.
    if (options.faketime) {
        args.insert(args.end(), {"/usr/bin/env", std::string("LD_PRELOAD=") + LIBFAKETIME_PATH,
                                 "FAKETIME=" + *options.faketime, "FAKETIME_DONT_FAKE_MONOTONIC=1"});
        // As for any program: a sanitizer runtime insists on coming first among preloaded libraries.
        const char *asan = std::getenv("ASAN_OPTIONS");
        args.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0");
        // Cleared because child_environment would otherwise preload the clock into setpriv as
        // well.
        options.faketime.reset();
    }
    // The copy's path must go in before options.program is overwritten below. The final order is
    // setpriv's options, env with its assignments if a clock is set, the copy, then the program's
    // own arguments.
    args.push_back(options.program.string());
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    options.program = "/usr/bin/setpriv";
}

}  // namespace harness
