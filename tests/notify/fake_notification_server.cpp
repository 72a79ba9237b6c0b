// SPDX-License-Identifier: GPL-2.0-or-later
// A notification server that misbehaves where dunst never does, on the bus of
// DBUS_SESSION_BUS_ADDRESS. Each call it gets is a line on standard output:
// the member, and for Notify its body with line feeds as "\n".
//   never_answers_notify  GetCapabilities as dunst, Notify taken and never answered
//   capabilities_string   GetCapabilities answers a string, not a list
//   answers_notify_late   as dunst, but each Notify is answered a second after it came
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string mode;
std::vector<sd_bus_message *> unanswered;  // kept, so that no error reply goes out either

int on_message(sd_bus_message *message, void *, sd_bus_error *)
{
    const char *interface = "org.freedesktop.Notifications";
    if (sd_bus_message_is_method_call(message, interface, "GetCapabilities")) {
        std::printf("GetCapabilities\n");
        std::fflush(stdout);
        if (mode == "capabilities_string")
            sd_bus_reply_method_return(message, "s", "body-markup");
        else
            sd_bus_reply_method_return(message, "as", 2, "body", "body-markup");
        return 1;
    }
    if (sd_bus_message_is_method_call(message, interface, "Notify")) {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        unsigned replaces = 0;
        sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body);
        std::string line = "Notify ";
        for (const char *c = body ? body : ""; *c; ++c)
            line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (mode == "never_answers_notify" || mode == "answers_notify_late") {
            unanswered.push_back(sd_bus_message_ref(message));
            return 1;
        }
        sd_bus_reply_method_return(message, "u", 1u);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    mode = argv[1];
    sd_bus *bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || sd_bus_add_filter(bus, nullptr, on_message, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
        std::fprintf(stderr, "fake_notification_server: no bus\n");
        return 1;
    }
    while (true) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 1;
        if (r > 0)
            continue;
        if (mode == "answers_notify_late" && !unanswered.empty()) {
            if (sd_bus_wait(bus, 1000000) < 0)
                return 1;
            for (sd_bus_message *call : unanswered) {
                sd_bus_reply_method_return(call, "u", 1u);
                sd_bus_message_unref(call);
            }
            unanswered.clear();
            sd_bus_flush(bus);
        } else if (sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
