// SPDX-License-Identifier: GPL-2.0-or-later
// The session bus through sd-bus: the connection, the notification server's
// name, and one notice on its way (GetCapabilities, then Notify), answered
// inside the caller's own wait.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

class bus_connection {
public:
    bus_connection() = default;
    ~bus_connection();
    bus_connection(const bus_connection &) = delete;
    bus_connection &operator=(const bus_connection &) = delete;

    // Connects to the session bus and waits a few seconds at most for it to
    // answer; returns the error line when there is no bus. With a signalfd
    // given, a signal that arrives meanwhile ends the wait: ended_by_signal().
    std::string connect(int ending_signals = -1);
    bool ended_by_signal() const
    {
        return signalled;
    }
    // Also watches for the server's name to get an owner (NameOwnerChanged);
    // server_appeared() tells when it did.
    std::string connect_and_watch(int ending_signals = -1);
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
    bool signalled = false;
};

// unanswered: sent, and no answer came in time; the server may well show it.
enum class send_outcome { sent, unanswered, no_server, failed };

struct send_result {
    send_outcome outcome = send_outcome::failed;
    std::string error;  // a line for standard error, naming what failed
    std::string hint;   // a second line, what the user may look at; often empty
};

struct notice_words {
    std::string summary;
    std::string plain_body;
    std::string markup_body;
};

// One notice on its way: the server's capabilities are asked for, then the
// notification sent, with the markup body when the server reads body markup
// and the plain one otherwise (also when its capabilities cannot be read).
// The answers come in sd_bus_process; finished() tells when both are in.
class notice_call {
public:
    notice_call(bus_connection &bus, notice_words words);
    ~notice_call();
    notice_call(const notice_call &) = delete;
    notice_call &operator=(const notice_call &) = delete;

    bool finished() const
    {
        return done;
    }
    const send_result &result() const
    {
        return outcome;
    }

private:
    static int on_capabilities(sd_bus_message *reply, void *call, sd_bus_error *);
    static int on_notify(sd_bus_message *reply, void *call, sd_bus_error *);
    void send_notify(bool markup);
    // Finishes the call when the error says there is no server, or none D-Bus could start.
    bool finished_without_server(const sd_bus_error *error);
    void finish(send_outcome how, std::string error = {});

    sd_bus *bus;
    std::uint64_t notify_sent_at = 0;  // CLOCK_MONOTONIC, microseconds
    notice_words words;
    sd_bus_slot *pending = nullptr;
    bool done = false;
    send_result outcome;
};

// Sends one notice and waits for its answer (--once and --test).
send_result send_notification(bus_connection &bus, const notice_words &words);
