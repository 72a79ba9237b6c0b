// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify_support.h"

#include <atomic>
#include <stdexcept>

#include "harness/wait.h"

using namespace harness;

// Writes and reads the files a test's program works on, builds the options it is started with, and
// supplies the Notify text and the wait that checks of the bus monitor rest on. Every path hangs
// off one temporary folder, so a run is tied to its test by the options alone.
void notify_folder::write_data(const std::string &bytes) const
{
    folder.write_file("home/.tarnel/data", bytes);
}

void notify_folder::replace_data(const std::string &bytes) const
{
    // Written under another name first, so data() goes from the old content to the new in one
    // rename and is never seen half written.
    folder.write_file("home/.tarnel/data.new", bytes);
    std::filesystem::rename(folder.file("home/.tarnel/data.new"), data());
}

void notify_folder::write_record(const std::string &bytes) const
{
    folder.write_file("state/tarnel/notified", bytes);
}

std::string notify_folder::record_bytes() const
{
    return read_file(record());
}

program_options notify_folder::options(const notify_run_setup &setup) const
{
    std::vector<std::string> args{"-f", data().string()};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    program_options options(TARNEL_NOTIFY_BINARY, args, folder.path());
    std::filesystem::create_directories(folder.file("runtime"));
    options.home = folder.file("home").string();
    options.env = {{"XDG_STATE_HOME", state_home().string()},
                   {"XDG_RUNTIME_DIR", folder.file("runtime").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", setup.bus_address},
                   {"TZ", setup.zone}};
    // An empty clock leaves the program on the real time.
    if (!setup.clock.empty())
        options.faketime = faketime_start_at(setup.clock);
    return options;
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string notify_payload(const std::string &summary, const std::string &body)
{
    return "[\"tarnel\",0,\"tarnel\"," + json_string(summary) + "," + json_string(body) +
           ",[],{\"urgency\":{\"type\":\"y\",\"data\":1},\"category\":{\"type\":\"s\",\"data\":\"x-tarnel."
           "birthday\"},"
           "\"desktop-entry\":{\"type\":\"s\",\"data\":\"tarnel\"}},0]";
}

// Asks the bus about a marker name and waits until the monitor shows it; what went over the bus
// earlier has then been shown too. The counter makes each marker new, so one from an earlier call
// cannot end the wait. Throws after 20 seconds.
void settle(const session_bus &bus, const bus_monitor &monitor)
{
    static std::atomic<int> probes{0};
    const std::string marker = "tarnel.test.settled" + std::to_string(++probes);
    bus.name_has_owner(marker);
    if (!wait_until([&] { return monitor.seen(marker); }, 20s))
        throw std::runtime_error("busctl monitor fell behind");
}
