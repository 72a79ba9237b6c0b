// SPDX-License-Identifier: GPL-2.0-or-later
// A real desktop notification service per test: a private session bus
// (dbus-daemon, with no service folder unless a test asks, so nothing is
// started behind the test's back), and dunst on a private Xvfb, with
// configuration of its own and its stock timeouts.
// What it was sent is read back with dunstctl and with busctl monitor.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_dir.h"
#include "harness/xvfb_server.h"

namespace harness {

class session_bus {
public:
    // Starts dbus-daemon on a socket in a folder of its own; returns once it
    // answers. Throws when it does not within the timeout. With a command,
    // the bus starts it for org.freedesktop.Notifications (its Exec line).
    explicit session_bus(const std::string &notifications_exec = {});
    // Ends the daemon by its pid.
    ~session_bus();
    session_bus(const session_bus &) = delete;
    session_bus &operator=(const session_bus &) = delete;

    // The DBUS_SESSION_BUS_ADDRESS for clients.
    const std::string &address() const
    {
        return bus_address;
    }
    // True when a connection owns the name now.
    bool name_has_owner(const std::string &name) const;
    // Ends the daemon now (clients lose the bus) and starts it again at the same address.
    void stop();
    void start();

private:
    temp_dir folder{"tarnel-bus"};
    std::string bus_address;
    std::unique_ptr<child_process> daemon;
};

// One notification as dunst keeps it in its history.
struct shown_notice {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string category;
    bool operator==(const shown_notice &) const = default;
};

class notification_server {
public:
    // Starts an Xvfb and dunst on the bus; returns once dunst owns
    // org.freedesktop.Notifications. Throws when it does not within the timeout.
    explicit notification_server(const session_bus &bus);
    ~notification_server();
    notification_server(const notification_server &) = delete;
    notification_server &operator=(const notification_server &) = delete;

    // Every notification received so far, oldest first (closes the open ones
    // first, so that all are in the history).
    std::vector<shown_notice> notices() const;
    // dunstctl count displayed; the summaries of the notices closed, newest first.
    int displayed_count() const;
    std::vector<std::string> history_summaries() const;
    const std::string &display_name() const
    {
        return screen->display_name();
    }

private:
    const session_bus &bus;
    temp_dir folder{"tarnel-dunst"};
    std::unique_ptr<xvfb_server> screen;
    std::unique_ptr<child_process> dunst;
};

// Sends a notice as notify-send does, expire_timeout -1: the server's own timeout.
void send_notice_with_default_timeout(const session_bus &bus, const std::string &summary);

// busctl monitor --json=short on the bus: every message, one JSON line each.
class bus_monitor {
public:
    // Returns once the monitor sees the bus's traffic.
    explicit bus_monitor(const session_bus &bus);

    // The payloads ("data" arrays, as busctl writes them) of the Notify calls seen so far.
    std::vector<std::string> notify_arguments() const;
    // True once the text is in the monitor's output.
    bool seen(const std::string &text) const;

private:
    temp_dir folder{"tarnel-monitor"};
    std::unique_ptr<child_process> monitor;
};

// The JSON string values that follow each "key" : { ... "data" : in the text,
// unescaped; a small reader for dunstctl's output, not a JSON parser.
std::vector<std::string> json_data_strings(const std::string &text, const std::string &key);

}  // namespace harness
