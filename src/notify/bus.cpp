// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/bus.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char *server_name = "org.freedesktop.Notifications";
constexpr const char *server_path = "/org/freedesktop/Notifications";

// A bus that accepts and never answers is given up after this long.
constexpr std::uint64_t connect_timeout_usec = 5'000'000;
// A server that does not say what it reads gets the plain body after this long.
constexpr std::uint64_t capabilities_timeout_usec = 5'000'000;
// A Notify without an answer by then counts as given: the server may well
// show it, and sending it again would show it twice.
constexpr std::uint64_t notify_timeout_usec = 10'000'000;

constexpr const char *daemon_hint = "tarnel-notify: is a notification daemon installed, and does the session "
                                    "bus know DISPLAY? (dbus-update-activation-environment --systemd "
                                    "DISPLAY XAUTHORITY)\n";

std::uint64_t monotonic_usec()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

bool is_missing_server(const sd_bus_error *error)
{
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// D-Bus could not start the server it knows of (org.freedesktop.DBus.Error.Spawn.ChildSignaled and the like).
bool is_failed_start(const sd_bus_error *error)
{
    return error && error->name && std::strncmp(error->name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0;
}

std::string error_text(const sd_bus_error *error)
{
    return std::string(error->name) + (error->message ? std::string(": ") + error->message : std::string());
}

int on_owner_changed(sd_bus_message *message, void *flag, sd_bus_error *)
{
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner && *new_owner &&
        std::strcmp(name, server_name) == 0)
        *static_cast<bool *>(flag) = true;
    return 0;
}

// Whether the reply lists "body-markup"; false for a reply that holds no list of strings.
bool lists_body_markup(sd_bus_message *reply)
{
    if (sd_bus_message_enter_container(reply, 'a', "s") <= 0)
        return false;
    bool markup = false;
    const char *capability = nullptr;
    while (sd_bus_message_read_basic(reply, 's', &capability) > 0)
        markup = markup || std::strcmp(capability, "body-markup") == 0;
    return markup;
}

// Where sd-bus looks for the session bus, for the message that it is not there.
std::string session_bus_address()
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string("unix:path=") + (runtime ? runtime : "") + "/bus";
}

std::string no_bus(const std::string &why)
{
    return "tarnel-notify: no session bus at " + session_bus_address() + ": " + why + "\n";
}

// True when an ending signal is waiting on the signalfd; SIGHUP is taken and left alone.
bool ending_signal_came(int signals)
{
    signalfd_siginfo info{};
    bool ending = false;
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        ending = ending || info.ssi_signo != SIGHUP;
    return ending;
}

}  // namespace

bus_connection::~bus_connection()
{
    close();
}

void bus_connection::close()
{
    name_watch = sd_bus_slot_unref(name_watch);
    // A flush would wait for a bus that never answered, as long as sd-bus gives it.
    bus = bus && sd_bus_is_ready(bus) > 0 ? sd_bus_flush_close_unref(bus) : sd_bus_close_unref(bus);
}

std::string bus_connection::connect(int ending_signals)
{
    close();
    signalled = false;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        bus = nullptr;
        // sd-bus's word for an address it has nowhere to take from.
        if (r == -ENOMEDIUM)
            return "tarnel-notify: no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is "
                   "set\n";
        return no_bus(std::strerror(-r));
    }
    // The socket may be connected and still never answer: the bus is waited
    // for here, with a deadline of our own, not sd-bus's 90 s.
    const std::uint64_t deadline = monotonic_usec() + connect_timeout_usec;
    while (true) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0 || !is_open()) {
            close();
            // A TCP connection that failed is known only once sd-bus has tried
            // it, and then only as "not connected".
            return no_bus(r < 0 && r != -ENOTCONN ? std::strerror(-r) : "the connection failed");
        }
        if (sd_bus_is_ready(bus) > 0)
            return {};
        if (r > 0)
            continue;
        const std::uint64_t now = monotonic_usec();
        if (now >= deadline) {
            close();
            return no_bus("it did not answer within 5 seconds");
        }
        std::uint64_t until = deadline;
        if (std::uint64_t bus_until = 0; sd_bus_get_timeout(bus, &bus_until) >= 0)
            until = std::min(until, bus_until);
        pollfd waits[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                           {ending_signals, POLLIN, 0}};
        const auto milliseconds = static_cast<int>((until > now ? until - now : 0) / 1000 + 1);
        if (poll(waits, ending_signals >= 0 ? 2 : 1, milliseconds) < 0 && errno != EINTR) {
            close();
            return no_bus(std::strerror(errno));
        }
        if (ending_signals >= 0 && waits[1].revents && ending_signal_came(ending_signals)) {
            close();
            signalled = true;
            return {};
        }
    }
}

std::string bus_connection::connect_and_watch(int ending_signals)
{
    if (std::string error = connect(ending_signals); !error.empty() || signalled)
        return error;
    // Before any call, so that a server starting in between is not missed.
    const int r = sd_bus_add_match(bus, &name_watch,
                                   "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                   "arg0='org.freedesktop.Notifications'",
                                   on_owner_changed, &appeared);
    if (r < 0) {
        close();
        return no_bus(std::strerror(-r));
    }
    return {};
}

bool bus_connection::is_open() const
{
    return bus && sd_bus_is_open(bus) > 0;
}

bool bus_connection::server_appeared()
{
    const bool was = appeared;
    appeared = false;
    return was;
}

notice_call::notice_call(bus_connection &connection, notice_words text)
    : bus(connection.get()), words(std::move(text))
{
    sd_bus_message *message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, server_name, server_path, server_name,
                                           "GetCapabilities");
    if (r >= 0)
        r = sd_bus_call_async(bus, &pending, message, on_capabilities, this, capabilities_timeout_usec);
    sd_bus_message_unref(message);
    if (r < 0)
        finish(send_outcome::failed,
               std::string("tarnel-notify: cannot ask the notification server: ") + std::strerror(-r) + "\n");
}

notice_call::~notice_call()
{
    sd_bus_slot_unref(pending);
}

int notice_call::on_capabilities(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    auto *call = static_cast<notice_call *>(userdata);
    call->pending = sd_bus_slot_unref(call->pending);
    const sd_bus_error *error = sd_bus_message_get_error(reply);
    if (error && sd_bus_is_open(call->bus) <= 0) {
        call->finish(send_outcome::failed, "tarnel-notify: the session bus closed\n");
    } else if (!call->finished_without_server(error)) {
        // Any other error, or an answer of the wrong kind: the plain body, which every server reads.
        call->send_notify(!error && lists_body_markup(reply));
    }
    return 0;
}

void notice_call::send_notify(bool markup)
{
    sd_bus_message *message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, server_name, server_path, server_name, "Notify");
    // expire_timeout 0: never by itself; -1 would leave it to the server's default.
    if (r >= 0)
        r = sd_bus_message_append(message, "susssasa{sv}i", "tarnel", 0u, "tarnel", words.summary.c_str(),
                                  (markup ? words.markup_body : words.plain_body).c_str(), 0, 3, "urgency",
                                  "y", 1, "category", "s", "x-tarnel.birthday", "desktop-entry", "s",
                                  "tarnel", 0);
    notify_sent_at = monotonic_usec();
    if (r >= 0)
        r = sd_bus_call_async(bus, &pending, message, on_notify, this, notify_timeout_usec);
    sd_bus_message_unref(message);
    if (r < 0)
        finish(send_outcome::failed,
               std::string("tarnel-notify: the notice could not be sent: ") + std::strerror(-r) + "\n");
}

int notice_call::on_notify(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    auto *call = static_cast<notice_call *>(userdata);
    call->pending = sd_bus_slot_unref(call->pending);
    const sd_bus_error *error = sd_bus_message_get_error(reply);
    if (!error) {
        call->finish(send_outcome::sent);
    } else if (sd_bus_is_open(call->bus) <= 0) {
        call->finish(send_outcome::failed, "tarnel-notify: the session bus closed\n");
    } else if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) &&
               monotonic_usec() >= call->notify_sent_at + notify_timeout_usec) {
        // sd-bus's own answer once the time is up; a server that left the bus
        // gets the same name from the bus at once, and the notice is then given again.
        call->finish(send_outcome::unanswered,
                     "tarnel-notify: the notification server did not answer within 10 seconds\n");
    } else if (!call->finished_without_server(error)) {
        call->finish(send_outcome::failed, "tarnel-notify: the notification server refused the notice: " +
                                               error_text(error) + "\n");
    }
    return 0;
}

bool notice_call::finished_without_server(const sd_bus_error *error)
{
    if (is_missing_server(error))
        finish(send_outcome::no_server, "tarnel-notify: no notification server on the session bus\n");
    else if (is_failed_start(error))
        finish(send_outcome::failed,
               "tarnel-notify: the notification server could not be started: " + error_text(error) + "\n");
    else
        return false;
    outcome.hint = daemon_hint;
    return true;
}

void notice_call::finish(send_outcome how, std::string error)
{
    done = true;
    outcome.outcome = how;
    outcome.error = std::move(error);
}

send_result send_notification(bus_connection &connection, const notice_words &words)
{
    notice_call call(connection, words);  // not const: its answers change it
    sd_bus *bus = connection.get();
    while (!call.finished()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0 || !connection.is_open())
            return {send_outcome::failed, "tarnel-notify: the session bus closed\n", {}};
        // sd-bus may say it did nothing when it ran a call's timeout.
        if (r > 0 || call.finished())
            continue;
        // Each call has its own timeout, which sd-bus keeps on the monotonic clock.
        std::uint64_t until = UINT64_MAX;
        sd_bus_get_timeout(bus, &until);
        const std::uint64_t now = monotonic_usec();
        pollfd wait{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
        const int milliseconds =
            until == UINT64_MAX ? -1
            : until > now       ? static_cast<int>(std::min<std::uint64_t>((until - now) / 1000 + 1, 60'000))
                                : 0;
        if (poll(&wait, 1, milliseconds) < 0 && errno != EINTR)
            return {send_outcome::failed, "tarnel-notify: the session bus closed\n", {}};
    }
    return call.result();
}
