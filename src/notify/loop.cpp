// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/loop.h"

#include "base/descriptor.h"
#include "base/replace_file.h"
#include "notify/bus.h"
#include "notify/data_source.h"
#include "notify/pass.h"
#include "notify/record.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// A notice that failed is tried again at the latest this long after.
constexpr std::time_t retry_after_failure = 10 * 60;
// A look that found the record in use looks again this long after.
constexpr std::time_t retry_after_lock = 60;
// How long an ending signal waits for the answer to a notice on its way.
constexpr std::uint64_t ending_grace_usec = 2'000'000;

std::uint64_t monotonic_usec()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

std::string base_name_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folders where the data file may change: its own and, behind a symbolic
// link, its target's. A folder that does not exist yet is waited for in the
// nearest one above it that does.
class data_file_watch {
public:
    data_file_watch(int inotify_fd, std::string data_path) : fd(inotify_fd), path(std::move(data_path))
    {
        renew();
    }

    void renew()
    {
        for (const int watch : watches)
            inotify_rm_watch(fd, watch);
        watches.clear();
        names.clear();
        add(path);
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            if (resolved != path)
                add(resolved);
            std::free(resolved);
        }
    }

    // True when an event read touches the data file or the folders on the way to it.
    bool touches_data_file(const inotify_event &event) const
    {
        if (event.mask & IN_Q_OVERFLOW)
            return true;
        // Events of a watch already removed are left alone: renew() removes them all.
        for (std::size_t i = 0; i < watches.size(); ++i) {
            if (watches[i] != event.wd)
                continue;
            // The folder itself went, or one above the file's got something that may be on the way.
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) || names[i].empty())
                return true;
            if (event.len > 0 && names[i] == event.name)
                return true;
        }
        return false;
    }

private:
    void add(const std::string &file)
    {
        // IN_CREATE: a file that comes back as a new link (ln, ln -s) is
        // written by nobody and moved by nobody.
        constexpr std::uint32_t file_changes = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                               IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        // A folder on the way made between the look that missed it and the
        // watch on the one above brings that watch no event: look again.
        for (int round = 0; round < 8; ++round) {
            const int watch = inotify_add_watch(fd, folder_of(file).c_str(), file_changes | IN_ONLYDIR);
            if (watch >= 0) {
                watches.push_back(watch);
                names.push_back(base_name_of(file));
                return;
            }
            std::string below = folder_of(file);
            for (std::string above = folder_of(below);; below = above, above = folder_of(above)) {
                const int up = inotify_add_watch(
                    fd, above.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
                if (up >= 0) {
                    watches.push_back(up);
                    names.emplace_back();
                    break;
                }
                if (above == "/" || above == ".")
                    return;
            }
            if (access(below.c_str(), F_OK) != 0)
                return;
        }
    }

    int fd;
    std::string path;
    std::vector<int> watches;
    std::vector<std::string> names;  // the file's name in each folder; empty for a folder above
};

// The file of the local time zone, when TZ leaves the zone to it: the link
// that timedatectl replaces, and the zone file it leads to, which a package
// update may rewrite. Its folder is watched only for names that come and go,
// so that a write elsewhere in /etc wakes nothing.
class zone_file_watch {
public:
    zone_file_watch()
    {
        // With TZ set, glibc never reads the file again.
        if (std::getenv("TZ") || fd.get() < 0)
            return;
        renew();
    }

    int wait_fd() const
    {
        return watching ? fd.get() : -1;
    }

    // Reads the events; true when the zone may have changed.
    bool changed()
    {
        alignas(inotify_event) char events[4096];
        ssize_t length;
        bool zone = false;
        const std::string name = base_name_of(zone_file);
        while ((length = read(fd.get(), events, sizeof events)) > 0) {
            for (char *at = events; at < events + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if ((event->mask & IN_Q_OVERFLOW) ||
                    (event->wd >= 0 && (event->wd == link || event->wd == file)) ||
                    (event->wd == folder && event->len > 0 && name == event->name))
                    zone = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (zone)
            renew();
        return zone;
    }

private:
    // The link itself tells when it is replaced or removed, and the file it
    // leads to when that is written; the folder is watched only while the
    // link is missing, so that files made elsewhere in /etc wake nothing.
    void renew()
    {
        for (int *watch : {&link, &file, &folder})
            if (*watch >= 0) {
                inotify_rm_watch(fd.get(), *watch);
                *watch = -1;
            }
        link = inotify_add_watch(fd.get(), zone_file,
                                 IN_DONT_FOLLOW | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_CLOSE_WRITE);
        if (link >= 0) {
            // A regular file is the same inode, and keeps the one watch.
            file =
                inotify_add_watch(fd.get(), zone_file,
                                  IN_MASK_ADD | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
            if (file == link)
                file = -1;
        } else {
            folder = inotify_add_watch(fd.get(), folder_of(zone_file).c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        }
        watching = link >= 0 || folder >= 0;
    }

    static constexpr const char *zone_file = "/etc/localtime";
    const descriptor fd{inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
    int link = -1;
    int file = -1;
    int folder = -1;
    bool watching = false;
};

class notifier {
public:
    notifier(const notify_options &chosen, const sigset_t &ending_signals)
        : options(chosen), ending(ending_signals), data_path(data_file_path(chosen.data_path)),
          record_file(record_path())
    {}

    const std::string &data_file() const
    {
        return data_path;
    }

    // Gives what is due now and returns the time of the next look. While a
    // notice is on its way nothing else is given: its answer brings the next look.
    std::time_t look(bus_connection &bus)
    {
        const std::time_t now = clock_now();
        const calendar_date today = local_day_of(now);
        const std::time_t notice_today = notice_time_on(today, options.notice_minute);
        std::time_t next =
            now < notice_today ? notice_today : notice_time_on(day_after(today, 1), options.notice_minute);
        if (call && call->finished())
            take_answer();
        if (call)
            return next;
        if (retry_at && *retry_at <= now)
            retry_at.reset();

        if (const std::string error = load_birthdays(data_path, &data_seen); !error.empty()) {
            // Said once; the folder's watch tells when the file comes.
            if (error != data_problem)
                report_lines({data_seen.missing
                                  ? "tarnel-notify: waiting for the data file " + data_path + " to appear\n"
                                  : error});
            data_problem = error;
            return next;
        }
        data_problem.clear();

        lock.emplace(record_file, &ending);
        if (!lock->problem().empty() && !lock_problem_said) {
            report_lines({lock->problem()});
            lock_problem_said = true;
        }
        if (lock->ended_by_signal()) {
            // The loop takes the signal from its descriptor next, and ends.
            lock.reset();
            return next;
        }
        if (lock->taken_by_another()) {
            lock.reset();
            report_problem(record_in_use(record_file));
            retry_at = now + retry_after_lock;
            return std::min(next, *retry_at);
        }
        record_reading record = read_record(record_file, today);
        report_new(record.messages);
        // Given notices that could not be written stay given.
        std::erase_if(given, [&](const given_notice &notice) { return !still_kept(notice.date, today); });
        given.merge(record.given);

        const std::vector<due_birthday> due = due_at(now, options, given);
        if (due.empty()) {
            lock.reset();
            return retry_at ? std::min(next, *retry_at) : next;
        }
        // The lock is held until the answer: another program's look waits for it.
        on_its_way = due;
        call_day = today;
        call.emplace(bus, words_of(due));
        if (call->finished())
            take_answer();
        return retry_at ? std::min(next, *retry_at) : next;
    }

    // True when the answer to the notice on its way has come.
    bool answered() const
    {
        return call && call->finished();
    }

    // Ended while a notice is on its way: an answer that comes within the
    // grace is recorded, so that the next start does not give it again.
    void finish_the_notice_on_its_way(bus_connection &bus, std::uint64_t grace_usec)
    {
        const std::uint64_t deadline = monotonic_usec() + grace_usec;
        while (call && !call->finished() && bus.is_open()) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r < 0)
                break;
            if (r > 0)
                continue;
            const std::uint64_t now = monotonic_usec();
            if (now >= deadline || sd_bus_wait(bus.get(), deadline - now) < 0)
                break;
        }
        if (call && call->finished())
            take_answer();
    }

private:
    void take_answer()
    {
        const send_result sent = call->result();
        call.reset();
        const std::vector<due_birthday> due = std::move(on_its_way);
        on_its_way.clear();
        switch (sent.outcome) {
        case send_outcome::sent:
            problem.clear();
            break;
        case send_outcome::unanswered:
            report_problem(sent.error.substr(0, sent.error.size() - 1) + "; the notice counts as given\n");
            break;
        case send_outcome::no_server:
            // NameOwnerChanged tells when one starts.
            report_problem(sent.error.substr(0, sent.error.size() - 1) + "; waiting for one\n" + sent.hint);
            retry_at.reset();
            lock.reset();
            return;
        case send_outcome::failed:
            report_problem(sent.error + sent.hint);
            retry_at = std::time(nullptr) + retry_after_failure;
            lock.reset();
            return;
        }
        retry_at.reset();
        mark_given(given, due);
        if (const std::string error = write_record(record_file, given, call_day); !error.empty())
            report_lines({error});
        lock.reset();
    }

    void report_problem(const std::string &line)
    {
        if (line != problem)
            report_lines({line});
        problem = line;
    }

    // The record's complaints once each, not at every look.
    void report_new(const std::vector<std::string> &messages)
    {
        if (messages != record_problems)
            report_lines(messages);
        record_problems = messages;
    }

    const notify_options &options;
    const sigset_t &ending;  // blocked, taken from the wait's descriptor
    std::string data_path;
    std::string record_file;
    notice_record given;
    std::optional<record_lock> lock;  // from the reading of the record to its writing
    std::optional<notice_call> call;  // the notice on its way
    std::vector<due_birthday> on_its_way;
    calendar_date call_day;
    std::optional<std::time_t> retry_at;
    std::string data_problem;
    data_memory data_seen;
    bool lock_problem_said = false;
    std::string problem;
    std::vector<std::string> record_problems;
};

void arm(int timer, std::time_t when)
{
    itimerspec at{};
    at.it_value.tv_sec = when;
    timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr);
}

}  // namespace

int keep_giving_notices(const notify_options &options)
{
    // The ending signals and SIGHUP come through a descriptor of the wait, so
    // they never cut a record's write short. An ending signal that the
    // launcher ignored (nohup, a shell's background job) stays ignored: a
    // blocked signal would be queued for the descriptor even so.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGHUP);
    for (const int number : {SIGTERM, SIGINT, SIGQUIT}) {
        struct sigaction now {};
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&handled, number);
    }
    std::signal(SIGHUP, SIG_DFL);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const descriptor signals(signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    const descriptor timer(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    const descriptor changes(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (signals.get() < 0 || timer.get() < 0 || changes.get() < 0) {
        std::fprintf(stderr, "tarnel-notify: cannot wait: %s\n", std::strerror(errno));
        return 1;
    }

    bus_connection bus;
    if (const std::string error = bus.connect_and_watch(signals.get()); !error.empty()) {
        report_lines({error});
        return 1;
    }
    if (bus.ended_by_signal())
        return 0;
    sigset_t ending = handled;
    sigdelset(&ending, SIGHUP);
    notifier state(options, ending);
    data_file_watch watch(changes.get(), state.data_file());
    zone_file_watch zone;
    arm(timer.get(), state.look(bus));

    while (true) {
        if (!bus.is_open()) {
            report_lines({"tarnel-notify: the session bus closed\n"});
            return 1;
        }
        pollfd waits[5] = {{signals.get(), POLLIN, 0},
                           {timer.get(), POLLIN, 0},
                           {changes.get(), POLLIN, 0},
                           {zone.wait_fd(), POLLIN, 0},
                           {-1, 0, 0}};
        timespec bus_timeout{};
        timespec *timeout = nullptr;
        if (bus.is_open()) {
            waits[4].fd = sd_bus_get_fd(bus.get());
            waits[4].events = static_cast<short>(sd_bus_get_events(bus.get()));
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now_usec = monotonic_usec();
                const std::uint64_t left = until > now_usec ? until - now_usec : 0;
                bus_timeout.tv_sec = static_cast<time_t>(left / 1000000);
                bus_timeout.tv_nsec = static_cast<long>(left % 1000000 * 1000);
                timeout = &bus_timeout;
            }
        }
        if (ppoll(waits, bus.is_open() ? 5 : 4, timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "tarnel-notify: cannot wait: %s\n", std::strerror(errno));
            return 1;
        }
        bool look_again = false;

        if (waits[0].revents) {
            signalfd_siginfo info{};
            while (read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGHUP) {
                    state.finish_the_notice_on_its_way(bus, ending_grace_usec);
                    return 0;
                }
                look_again = true;  // the data file read anew
            }
        }
        if (waits[1].revents) {
            // ECANCELED: the clock was set, or the machine resumed; either way the plan is made again.
            std::uint64_t expirations = 0;
            if (read(timer.get(), &expirations, sizeof expirations) >= 0 || errno == ECANCELED)
                look_again = true;
        }
        if (waits[2].revents) {
            alignas(inotify_event) char events[4096];
            ssize_t length;
            bool renew = false;
            while ((length = read(changes.get(), events, sizeof events)) > 0) {
                for (char *at = events; at < events + length;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    if (watch.touches_data_file(*event))
                        renew = true;
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (renew) {
                watch.renew();
                look_again = true;
            }
        }
        if (waits[3].revents && zone.changed()) {
            // The day and the notice time by the new zone.
            tzset();
            look_again = true;
        }
        if (bus.is_open() && (waits[4].revents || timeout)) {
            int r;
            while ((r = sd_bus_process(bus.get(), nullptr)) > 0) {
            }
            // The session ended with its bus: so does the program. Started
            // again by the user unit, or by the next session's autostart.
            if (r < 0 || !bus.is_open()) {
                report_lines({"tarnel-notify: the session bus closed\n"});
                return 1;
            }
            if (bus.server_appeared() || state.answered())
                look_again = true;
        }
        if (look_again)
            arm(timer.get(), state.look(bus));
    }
}
