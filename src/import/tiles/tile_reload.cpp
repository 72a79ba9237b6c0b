// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/tiles/tile_reload.h"

#include "base/descriptor.h"
#include "import/tiles/tile_command_line.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string_view>
#include <unistd.h>
#include <vector>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// A command line longer than this is not read: a tile's is short, and what
// /proc hands over is read into memory whole.
constexpr std::size_t command_line_limit = 256 * 1024;

// A file of /proc/PID whole, up to `limit` bytes; none when it is longer or cannot be read.
std::optional<std::string> read_proc_file(int process_dir, const char *name, std::size_t limit)
{
    const descriptor fd(openat(process_dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return std::nullopt;
    return read_at_most(fd.get(), limit);
}

std::optional<std::string> process_status(int process_dir)
{
    return read_proc_file(process_dir, "status", 64 * 1024);
}

// The real and effective user ids from the "Uid:" line of /proc/PID/status.
std::optional<std::pair<uid_t, uid_t>> user_ids(const std::string &status)
{
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return std::nullopt;
    const char *text = status.c_str() + at + 5;
    char *end;
    errno = 0;
    const unsigned long real = std::strtoul(text, &end, 10);
    if (end == text || errno != 0)
        return std::nullopt;
    text = end;
    const unsigned long effective = std::strtoul(text, &end, 10);
    if (end == text || errno != 0)
        return std::nullopt;
    return std::pair<uid_t, uid_t>{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
}

// Whether the process has a handler for SIGHUP, from the mask of caught
// signals: a tile sets one only once its window is up, and until then the
// signal would end it; a program that merely looks like a tile has none.
bool catches_hangup(int process_dir)
{
    const std::optional<std::string> status = process_status(process_dir);
    if (!status)
        return false;
    const std::size_t at = status->find("\nSigCgt:");
    if (at == std::string::npos)
        return false;
    const char *text = status->c_str() + at + 8;
    char *end;
    errno = 0;
    const unsigned long long caught = std::strtoull(text, &end, 16);
    return end != text && errno == 0 && (caught & (1ULL << (SIGHUP - 1))) != 0;
}

bool runs_tarnel(int process_dir)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(process_dir, "exe", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(length));
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name == "tarnel" || name == "tarnel (deleted)";
}

// The NUL-separated arguments of /proc/PID/cmdline.
std::vector<std::string> split_at_nul(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return parts;
}

// getopt looks for POSIXLY_CORRECT in the environment the process started with.
bool posixly_correct(int process_dir)
{
    const descriptor fd(openat(process_dir, "environ", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return false;
    // Read as it comes, a byte at a time against the name: an environment may be large.
    constexpr std::string_view wanted = "POSIXLY_CORRECT=";
    std::size_t matched = 0;  // bytes of the current variable that match `wanted`
    bool differs = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return !differs && matched == wanted.size();
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\0') {
                if (!differs && matched == wanted.size())
                    return true;
                matched = 0;
                differs = false;
            } else if (!differs && matched < wanted.size()) {
                if (buffer[i] == wanted[matched])
                    ++matched;
                else
                    differs = true;
            }
        }
    }
}

std::optional<file_identity> tile_data_file_in(int process_dir)
{
    const std::optional<std::string> status = process_status(process_dir);
    const auto ids = status ? user_ids(*status) : std::nullopt;
    if (!ids || ids->first != getuid() || !runs_tarnel(process_dir))
        return std::nullopt;
    const std::optional<std::string> command = read_proc_file(process_dir, "cmdline", command_line_limit);
    if (!command)
        return std::nullopt;
    const tile_data_choice choice =
        tile_data_choice_from(split_at_nul(*command), posixly_correct(process_dir));
    if (!choice.runs)
        return std::nullopt;
    const process_world world(process_dir);
    if (choice.file)
        return identity_in(world, *choice.file);
    // As tarnel does: the home of its effective user, never $HOME.
    const std::optional<std::string> home = home_in(world, ids->second);
    return home ? identity_in(world, *home + "/.tarnel/data") : std::nullopt;
}

// Whether /proc is of our own pid namespace: there /proc/self names our own id.
bool proc_is_ours()
{
    char target[32];
    const ssize_t length = readlink("/proc/self", target, sizeof target);
    return length > 0 && static_cast<std::size_t>(length) < sizeof target &&
           std::string_view(target, static_cast<std::size_t>(length)) == std::to_string(getpid());
}

}  // namespace

std::optional<file_identity> tile_data_file(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    const descriptor process_dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (process_dir.get() < 0)
        return std::nullopt;
    return tile_data_file_in(process_dir.get());
}

const char tiles_unreachable_text[] =
    "tarnel-import: running tiles can't be reached from this pid namespace, so none was reloaded\n";

reload_outcome reload_tiles(const file_identity &written)
{
    if (!proc_is_ours())
        return {false, 0};
    DIR *proc = opendir("/proc");
    if (!proc)
        return {false, 0};
    int reloaded = 0;
    const pid_t self = getpid();
    while (const dirent *entry = readdir(proc)) {
        const char *name = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        char *end;
        const long number = std::strtol(name, &end, 10);
        if (*end != '\0' || number <= 0 || number > INT_MAX || number == self)
            continue;
        // First the pidfd, then the look: if the id is someone else's by the
        // time of the look, the pidfd still names the process that has ended.
        const descriptor pidfd(pidfd_open(static_cast<pid_t>(number), 0));
        if (pidfd.get() < 0)
            continue;
        const descriptor process_dir(openat(dirfd(proc), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process_dir.get() < 0)
            continue;
        const std::optional<file_identity> data = tile_data_file_in(process_dir.get());
        // The handler is looked for last, just before the signal.
        if (data && *data == written && catches_hangup(process_dir.get()) &&
            pidfd_send_signal(pidfd.get(), SIGHUP, nullptr, 0) == 0)
            ++reloaded;
    }
    closedir(proc);
    return {true, reloaded};
}

reload_outcome reload_tiles_of(const std::string &path)
{
    const std::optional<file_identity> written = identity_of(path);
    return written ? reload_tiles(*written) : reload_outcome{};
}
