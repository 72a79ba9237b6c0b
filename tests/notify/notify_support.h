// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify as built, run in a test's own folder: its data file, its
// record under a private XDG_STATE_HOME, its session bus and a faked clock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/child_process.h"
#include "harness/notification_server.h"
#include "harness/temp_dir.h"

struct notify_run_setup {
    notify_run_setup(std::vector<std::string> arguments, std::string start, std::string time_zone = "UTC",
                     std::optional<std::string> address = std::nullopt)
        : args(std::move(arguments)), clock(std::move(start)), zone(std::move(time_zone)),
          bus_address(std::move(address))
    {}

    std::vector<std::string> args;
    std::string clock;                       // the local time the clock starts at: "2027-01-10 09:30:00"
    std::string zone = "UTC";                // TZ
    std::optional<std::string> bus_address;  // DBUS_SESSION_BUS_ADDRESS; unset when empty
};

class notify_folder {
public:
    notify_folder() = default;

    std::filesystem::path data() const
    {
        return folder.file("home/.tarnel/data");
    }
    std::filesystem::path state_home() const
    {
        return folder.file("state");
    }
    std::filesystem::path record() const
    {
        return folder.file("state/tarnel/notified");
    }
    const harness::temp_dir &dir() const
    {
        return folder;
    }
    void write_data(const std::string &bytes) const;
    // The new content renamed into place, as tarnel-import writes it.
    void replace_data(const std::string &bytes) const;
    void write_record(const std::string &bytes) const;
    std::string record_bytes() const;

    // The program's options: -f the data file, the state home, the bus, the
    // zone and the clock; an empty folder as XDG_RUNTIME_DIR, so no other bus is found.
    harness::program_options options(const notify_run_setup &setup) const;

private:
    harness::temp_dir folder{"tarnel-notify-test"};
};

// The Notify arguments as busctl monitor --json=short writes them.
std::string notify_payload(const std::string &summary, const std::string &body);

// The JSON text of a string, as busctl writes it: quotes, backslashes and
// line feeds escaped, other bytes as they are.
std::string json_string(const std::string &text);

// Returns once the monitor has seen every message sent before the call.
void settle(const harness::session_bus &bus, const harness::bus_monitor &monitor);
