// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *server_name = "org.freedesktop.Notifications";
constexpr const char *server_path = "/org/freedesktop/Notifications";

// Frees the error and the reply on every way out.
struct call_state {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    ~call_state()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

bool is_missing_server(const sd_bus_error &error)
{
    return sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

std::string error_text(const sd_bus_error &error, int code)
{
    if (sd_bus_error_is_set(&error))
        return std::string(error.name) + (error.message ? std::string(": ") + error.message : std::string());
    return std::strerror(-code);
}

int on_owner_changed(sd_bus_message *message, void *flag, sd_bus_error *)
{
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner && *new_owner &&
        std::strcmp(name, server_name) == 0)
        *static_cast<bool *>(flag) = true;
    return 0;
}

// Whether the server lists "body-markup" among its capabilities.
int reads_body_markup(sd_bus *bus, call_state &call, bool &markup)
{
    const int r = sd_bus_call_method(bus, server_name, server_path, server_name, "GetCapabilities",
                                     &call.error, &call.reply, "");
    if (r < 0)
        return r;
    markup = false;
    int entered = sd_bus_message_enter_container(call.reply, 'a', "s");
    if (entered < 0)
        return entered;
    const char *capability = nullptr;
    int read;
    while ((read = sd_bus_message_read_basic(call.reply, 's', &capability)) > 0)
        markup = markup || std::strcmp(capability, "body-markup") == 0;
    return read < 0 ? read : 0;
}

// Where sd-bus looks for the session bus, for the message that it is not there.
std::string session_bus_address()
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string("unix:path=") + (runtime ? runtime : "") + "/bus";
}

}  // namespace

bus_connection::~bus_connection()
{
    close();
}

void bus_connection::close()
{
    name_watch = sd_bus_slot_unref(name_watch);
    bus = sd_bus_flush_close_unref(bus);
}

std::string bus_connection::connect()
{
    close();
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        bus = nullptr;
        // sd-bus's word for an address it has nowhere to take from.
        if (r == -ENOMEDIUM)
            return "tarnel-notify: no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is "
                   "set\n";
        return "tarnel-notify: no session bus at " + session_bus_address() + ": " + std::strerror(-r) + "\n";
    }
    return {};
}

std::string bus_connection::connect_and_watch()
{
    if (std::string error = connect(); !error.empty())
        return error;
    // Before any call, so that a server starting in between is not missed.
    const int r = sd_bus_add_match(bus, &name_watch,
                                   "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                   "arg0='org.freedesktop.Notifications'",
                                   on_owner_changed, &appeared);
    if (r < 0) {
        close();
        return std::string("tarnel-notify: no session bus: ") + std::strerror(-r) + "\n";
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

send_result send_notification(bus_connection &connection, const std::string &summary,
                              const std::string &plain_body, const std::string &markup_body)
{
    send_result result;
    sd_bus *bus = connection.get();
    bool markup = false;
    {
        call_state capabilities;
        if (const int r = reads_body_markup(bus, capabilities, markup); r < 0) {
            if (is_missing_server(capabilities.error)) {
                result.outcome = send_outcome::no_server;
                result.error = "tarnel-notify: no notification server on the session bus\n";
            } else {
                result.error = "tarnel-notify: cannot ask the notification server: " +
                               error_text(capabilities.error, r) + "\n";
            }
            return result;
        }
    }
    call_state notify;
    sd_bus_message *message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, server_name, server_path, server_name, "Notify");
    if (r >= 0)
        r = sd_bus_message_append(message, "susssasa{sv}i", "tarnel", 0u, "tarnel", summary.c_str(),
                                  (markup ? markup_body : plain_body).c_str(), 0, 3, "urgency", "y", 1,
                                  "category", "s", "x-tarnel.birthday", "desktop-entry", "s", "tarnel", -1);
    if (r >= 0)
        r = sd_bus_call(bus, message, 0, &notify.error, &notify.reply);
    sd_bus_message_unref(message);
    if (r < 0) {
        if (is_missing_server(notify.error)) {
            result.outcome = send_outcome::no_server;
            result.error = "tarnel-notify: no notification server on the session bus\n";
        } else {
            result.error =
                "tarnel-notify: the notification server refused the notice: " + error_text(notify.error, r) +
                "\n";
        }
        return result;
    }
    result.outcome = send_outcome::sent;
    return result;
}
