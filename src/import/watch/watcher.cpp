// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/watcher.h"

#include "import/descriptor.h"
#include "import/import_pass.h"
#include "import/text.h"
#include "import/tiles/tile_reload.h"
#include "import/watch/watch_plan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A burst of writes gives one import: after this long without an event, or
// at the latest this long after its first event.
constexpr auto settle_quiet = 500ms;
constexpr auto settle_limit = 5s;
// A folder that inotify cannot watch (too many watches) is looked at this often instead.
constexpr auto unwatched_check = 60s;
// So many of those are named at once; the rest are counted.
constexpr std::size_t named_failures = 10;

constexpr std::string_view program = "tarnel-import: ";

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_EXCL_UNLINK;

void show(const std::string &lines)
{
    const std::string stamped = with_local_time(lines, std::time(nullptr));
    std::fwrite(stamped.data(), 1, stamped.size(), stderr);
    std::fflush(stderr);
}

// The inotify watches of the current plan, by watch descriptor.
class folder_watches {
public:
    explicit folder_watches(int inotify_fd) : fd(inotify_fd)
    {}

    // Watches what the plan names and drops the rest. Folders that could not
    // be watched for want of watches are kept in `unwatched`; each is
    // reported when it first fails.
    void follow(const watch_plan &plan)
    {
        std::map<int, folder_interest> now;
        std::set<std::string> failed;
        std::string problems;
        std::size_t newly_failed = 0;
        for (const auto &[folder, interest] : plan) {
            const int wd = inotify_add_watch(fd, folder.c_str(), watch_mask);
            if (wd >= 0) {
                folder_interest &merged = now[wd];
                merged.every_entry |= interest.every_entry;
                merged.in_tree |= interest.in_tree;
                merged.names.insert(interest.names.begin(), interest.names.end());
            } else if (errno == ENOSPC || errno == ENOMEM) {
                failed.insert(folder);
                if (!unwatched.count(folder))
                    problems += std::string(program) + "cannot watch " + folder + ": " +
                                std::strerror(errno) +
                                " (no inotify watch left), so it is looked at every 60 s\n";
            }
            // Any other failure (gone, unreadable) is seen through the folder above it.
        }
        for (const auto &[wd, interest] : by_wd)
            if (!now.count(wd))
                inotify_rm_watch(fd, wd);
        if (newly_failed > named_failures)
            problems += std::string(program) + "cannot watch " +
                        std::to_string(newly_failed - named_failures) +
                        " more folders either, so they are looked at every 60 s\n";
        by_wd = std::move(now);
        unwatched = std::move(failed);
        if (!problems.empty())
            show(problems);
    }

    const folder_interest *interest(int wd) const
    {
        const auto found = by_wd.find(wd);
        return found == by_wd.end() ? nullptr : &found->second;
    }
    void forget(int wd)
    {
        by_wd.erase(wd);
    }
    bool has_unwatched() const
    {
        return !unwatched.empty();
    }

private:
    int fd;
    std::map<int, folder_interest> by_wd;
    std::set<std::string> unwatched;
};

struct event_batch {
    bool matters = false;   // an import is due
    bool replan = false;    // folders came or went: the watches are planned again at once
    bool overflow = false;  // events were lost: everything is read again
};

// Reads every event there is now, without waiting.
event_batch read_events(int fd, folder_watches &watches)
{
    event_batch batch;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return batch;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char *name_start = buffer.data() + at + sizeof event;
            const std::string name(name_start, strnlen(name_start, event.len));
            at += sizeof event + event.len;

            if (event.mask & IN_Q_OVERFLOW) {
                batch.overflow = batch.matters = batch.replan = true;
                continue;
            }
            const folder_interest *interest = watches.interest(event.wd);
            if (!interest)
                continue;  // a watch dropped already
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                if (event.mask & IN_IGNORED)
                    watches.forget(event.wd);
                batch.matters = batch.replan = true;
                continue;
            }
            if (!entry_matters(*interest, name))
                continue;
            batch.matters = true;
            // A folder made or gone, or a watched entry made, gone or moved:
            // what there is to watch may differ.
            constexpr std::uint32_t comings = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
            if ((event.mask & IN_ISDIR) || (!interest->every_entry && (event.mask & comings)))
                batch.replan = true;
        }
    }
}

// What a pass read, and with -a where books may appear.
std::vector<watch_target> targets_of(const std::vector<std::string> &inputs,
                                     const std::vector<std::string> &places)
{
    std::vector<watch_target> targets;
    for (const std::string &input : inputs)
        targets.push_back({input, target_kind::input});
    for (const std::string &place : places)
        targets.push_back({place, target_kind::place});
    return targets;
}

class watch_loop {
public:
    watch_loop(const import_options &options_, romanizer &romanize_, int inotify_fd)
        : options(options_), romanize(romanize_), watches(inotify_fd),
          targets(targets_of(options_.inputs, {}))
    {}

    // The watches follow what there is now.
    void replan()
    {
        watches.follow(plan_watches(targets));
    }

    // One import, reported as a watcher reports: a pass that changes nothing
    // says nothing, and a failure is told once until something else happens.
    // True when the pass read other books than the pass before: the watches
    // follow them at once, and another import is due for what changed before
    // they did.
    bool import(when_to_write when)
    {
        replan();
        messages.clear();
        const import_outcome outcome = run_import_pass(
            options, romanize, [this](const std::string &lines) { messages += lines; }, when);
        std::vector<watch_target> now = targets_of(outcome.inputs_read, outcome.places);
        const bool moved = now != targets;
        if (moved) {
            targets = std::move(now);
            replan();
        }
        report(outcome);
        first_pass = false;
        return moved;
    }

    folder_watches &folders()
    {
        return watches;
    }

private:
    void report(const import_outcome &outcome)
    {
        if (outcome.failed) {
            messages += outcome.summary;
            if (messages != last_failure)
                show(messages);
            last_failure = std::move(messages);
            messages = std::string();
            return;
        }
        last_failure.clear();
        // The first pass tells the journal what it read, also when the file stays.
        if (outcome.unchanged && !first_pass)
            return;
        show(messages + outcome.summary);
        if (outcome.replaced && options.reload)
            if (const int tiles = reload_tiles_of(options.output); tiles > 0)
                show(std::string(program) + "reloaded " + std::to_string(tiles) + " tile(s)\n");
    }

    const import_options &options;
    romanizer &romanize;
    folder_watches watches;
    std::vector<watch_target> targets;  // what the watches are planned for
    std::string messages;               // of the pass under way
    std::string last_failure;           // what the last failed pass said; empty after one that did not fail
    bool first_pass = true;
};

int milliseconds_until(clock_type::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

}  // namespace

std::string with_local_time(const std::string &lines, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S: ", &local);
    std::string stamped;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string_view line(lines.data() + start, end - start);
        if (line.starts_with(program))
            line.remove_prefix(program.size());
        stamped += program;
        stamped += stamp;
        stamped += line;
        start = end;
    }
    return stamped;
}

int watch_inputs(const import_options &options, romanizer &romanize)
{
    // The signals wait in a descriptor, so that none ends a write half way.
    // SIGHUP asks for an import, also when the launcher ignored it; SIGINT,
    // SIGTERM and SIGQUIT end the watch unless they are ignored (nohup).
    std::signal(SIGHUP, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT})
        sigaddset(&signals, number);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const descriptor signal_fd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    const descriptor inotify_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (signal_fd.get() < 0 || inotify_fd.get() < 0) {
        show(std::string(program) + "cannot watch the inputs: " + std::strerror(errno) + "\n");
        return 1;
    }

    watch_loop loop(options, romanize, inotify_fd.get());
    // The first pass too leaves a file that holds these birthdays already as
    // it is: a tile started with the desktop may not catch SIGHUP yet.
    bool import_due = loop.import(when_to_write::when_changed);

    // The events since the last import: when the first and the last came.
    bool burst = false;
    clock_type::time_point first_event{}, last_event{};
    clock_type::time_point next_check = clock_type::now() + unwatched_check;
    for (;;) {
        // Asleep in one wait with no timeout while nothing happens.
        int timeout = import_due ? 0 : -1;
        if (burst && !import_due)
            timeout = milliseconds_until(std::min(last_event + settle_quiet, first_event + settle_limit));
        if (loop.folders().has_unwatched() && !import_due) {
            const int check = milliseconds_until(next_check);
            timeout = timeout < 0 ? check : std::min(timeout, check);
        }
        std::array<pollfd, 2> waiting{{{signal_fd.get(), POLLIN, 0}, {inotify_fd.get(), POLLIN, 0}}};
        if (poll(waiting.data(), waiting.size(), timeout) < 0 && errno != EINTR) {
            show(std::string(program) + "cannot watch the inputs: " + std::strerror(errno) + "\n");
            return 1;
        }

        bool import_now = import_due;
        import_due = false;
        signalfd_siginfo received;
        while (read(signal_fd.get(), &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
            const int number = static_cast<int>(received.ssi_signo);
            if (number == SIGHUP) {
                import_now = true;
                continue;
            }
            // Nothing is being written now: the process ends as the signal ends it.
            std::signal(number, SIG_DFL);
            sigset_t ending;
            sigemptyset(&ending);
            sigaddset(&ending, number);
            std::raise(number);
            sigprocmask(SIG_UNBLOCK, &ending, nullptr);
            return 128 + number;  // only if the signal did not end the process
        }

        const event_batch batch = read_events(inotify_fd.get(), loop.folders());
        const auto now = clock_type::now();
        if (batch.matters) {
            if (!burst)
                first_event = now;
            burst = true;
            last_event = now;
        }
        if (batch.replan && !batch.overflow)
            loop.replan();
        const bool settled = burst && (now >= last_event + settle_quiet || now >= first_event + settle_limit);
        const bool check_due = loop.folders().has_unwatched() && now >= next_check;
        if (import_now || batch.overflow || settled || check_due) {
            burst = false;
            import_due = loop.import(when_to_write::when_changed);
            next_check = clock_type::now() + unwatched_check;
        }
    }
}
