// SPDX-License-Identifier: GPL-2.0-or-later
// The session bus through sd-bus: the connection, the notification server's
// name, and one Notify call.
#pragma once

#include <string>

struct sd_bus;
struct sd_bus_slot;

class bus_connection {
public:
    bus_connection() = default;
    ~bus_connection();
    bus_connection(const bus_connection &) = delete;
    bus_connection &operator=(const bus_connection &) = delete;

    // Connects to the session bus; returns the error line when there is none.
    std::string connect();
    // Also watches for the server's name to get an owner (NameOwnerChanged);
    // server_appeared() tells when it did.
    std::string connect_and_watch();
    void close();

    bool is_open() const;
    sd_bus *get() const
    {
        return bus;
    }
    // True once since the last call when the name got an owner.
    bool server_appeared();

private:
    sd_bus *bus = nullptr;
    sd_bus_slot *name_watch = nullptr;
    bool appeared = false;
};

enum class send_outcome { sent, no_server, failed };

struct send_result {
    send_outcome outcome = send_outcome::failed;
    std::string error;  // a line for standard error, naming what failed
};

// Asks the server for its capabilities and sends one notification, with the
// markup body when the server reads body markup and the plain one otherwise.
send_result send_notification(bus_connection &bus, const std::string &summary, const std::string &plain_body,
                              const std::string &markup_body);
