// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/notification_server.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <stdexcept>

#include "harness/wait.h"

#ifndef DBUS_DAEMON_PATH
// A definition given by the build wins over this default, so the harness can be pointed at a
// binary installed elsewhere; the three below work alike.
#define DBUS_DAEMON_PATH "/usr/bin/dbus-daemon"
#endif
#ifndef DUNST_PATH
#define DUNST_PATH "/usr/bin/dunst"
#endif
#ifndef DUNSTCTL_PATH
#define DUNSTCTL_PATH "/usr/bin/dunstctl"
#endif
#ifndef BUSCTL_PATH
#define BUSCTL_PATH "/usr/bin/busctl"
#endif

namespace harness {

namespace {

using namespace std::chrono_literals;

// A session bus that starts nothing itself: no <servicedir>, no <standard_session_servicedirs/>.
std::string bus_config(const std::filesystem::path &socket)
{
    // The session_bus constructor searches this text for "  <auth>", two leading spaces included,
    // to insert a service folder before it. If that indentation changes, the search finds nothing
    // and the insert throws. Without the own rule, clients such as dunst would be refused their
    // names.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// dunst's own timeouts (10 s for a normal notice, as it comes without a
// configuration), and a history that keeps every notice.
constexpr const char *dunst_config = "[global]\n"
                                     "    font = DejaVu Sans 10\n"
                                     "    width = 500\n"
                                     "    height = 300\n"
                                     "    origin = top-right\n"
                                     "    offset = 10x10\n"
                                     "    markup = full\n"
                                     "    format = \"<b>%s</b>\\n%b\"\n"
                                     "    history_length = 100\n"
                                     "    sticky_history = yes\n";

// Lets a unique_ptr own the connection, so each early return and throw below still sends what is
// queued, closes the connection and drops the reference.
struct bus_closer {
    void operator()(sd_bus *bus) const
    {
        sd_bus_flush_close_unref(bus);
    }
};

// Opens a connection of its own to the given address, so the bus named in the test process's
// environment plays no part. Failure gives null instead of an exception, which lets
// name_has_owner() be polled while the daemon is still coming up.
std::unique_ptr<sd_bus, bus_closer> client_of(const std::string &address)
{
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    // Ownership is taken before the calls that can fail, so a half-configured connection is
    // released too. sd_bus_set_bus_client makes it say Hello to the daemon, without which a
    // message bus does not serve a client.
    std::unique_ptr<sd_bus, bus_closer> owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// Encodes one code in one, two or three bytes. For 0xe9 the two-byte form gives 0xc0 | 3 = 0xc3,
// then 0x80 | 0x29 = 0xa9; for 0x20ac the three-byte form gives 0xe2, 0x82, 0xac.
void append_utf8(std::string &text, unsigned code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

}  // namespace

// The configuration must be on disk and bus_address set before start(), because the daemon reads
// the one and the readiness check connects to the other.
session_bus::session_bus(const std::string &notifications_exec)
{
    const std::filesystem::path socket = folder.file("bus");
    std::string config = bus_config(socket);
    if (!notifications_exec.empty()) {
        folder.write_file("services/org.freedesktop.Notifications.service",
                          "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + notifications_exec +
                              "\n");
        config.insert(config.find("  <auth>"),
                      "  <servicedir>" + folder.file("services").string() + "</servicedir>\n");
    }
    folder.write_file("bus.conf", config);
    bus_address = "unix:path=" + socket.string();
    start();
}

session_bus::~session_bus()
{
    stop();
}

void session_bus::start()
{
    // A daemon ended earlier can leave its socket file behind, and binding to an existing path
    // fails. On the first start there is nothing to remove, which is not an error.
    std::filesystem::remove(folder.file("bus"));
    // With --nofork the daemon stays our direct child, so the pid held by child_process is the one
    // that stop() has to signal.
    program_options options(
        DBUS_DAEMON_PATH,
        {"--config-file=" + folder.file("bus.conf").string(), "--nofork", "--print-address"}, folder.path());
    daemon = std::make_unique<child_process>(options);
    // The bus itself owns this name, so a true answer means that the daemon accepts connections
    // and replies to calls.
    if (!wait_until([this] { return name_has_owner("org.freedesktop.DBus"); }, 20s))
        throw std::runtime_error("dbus-daemon did not start: " + daemon->stderr_bytes());
}

// The folder, its configuration and bus_address stay, which is what lets start() bring the bus
// back at the same address. A second call does nothing.
void session_bus::stop()
{
    daemon.reset();  // SIGTERM by its pid, then reaped
}

// Connects anew for each question, so it keeps working across stop() and start(). False means
// either that nobody owns the name or that the bus gave no answer. NameHasOwner does not activate
// a service, so asking never starts one.
bool session_bus::name_has_owner(const std::string &name) const
{
    const auto bus = client_of(bus_address);
    if (!bus)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    // sd-bus stores a "b" value through an int pointer; a C++ bool here would be too small for the
    // write.
    int owned = 0;
    const int r =
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", name.c_str());
    if (r >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && owned;
}

// Only a reference to the session is kept, so the session_bus must outlive this object. The X
// server comes first because dunst needs its display name at launch.
notification_server::notification_server(const session_bus &session) : bus(session)
{
    screen = std::make_unique<xvfb_server>();
    folder.write_file("config/dunst/dunstrc", dunst_config);
    program_options options(DUNST_PATH, {"-config", folder.file("config/dunst/dunstrc").string()},
                            folder.path());
    options.display = screen->display_name();
    options.home = folder.path().string();
    // WAYLAND_DISPLAY is removed so that dunst cannot pick the developer's Wayland session over
    // the private X server.
    options.env = {{"XDG_CONFIG_HOME", folder.file("config").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                   {"XDG_RUNTIME_DIR", folder.path().string()},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    dunst = std::make_unique<child_process>(options);
    if (!wait_until([this] { return bus.name_has_owner("org.freedesktop.Notifications"); }, 20s))
        throw std::runtime_error("dunst did not take org.freedesktop.Notifications: " +
                                 dunst->stderr_bytes());
}

notification_server::~notification_server()
{
    // dunst ends while its X server is still there; the other order would take the display from
    // under it.
    dunst.reset();
    screen.reset();
}

// Though const, this changes what is on screen: the open notices are closed, so call
// displayed_count() first if the number shown matters.
std::vector<shown_notice> notification_server::notices() const
{
    const auto run = [&](std::vector<std::string> args) {
        program_options options(DUNSTCTL_PATH, std::move(args), folder.path());
        options.home = folder.path().string();
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        return run_to_end(options);
    };
    const finished_run closed = run({"close-all"});
    // The status is empty when dunstctl was still running at the deadline; that also differs from
    // exited(0), so a timeout throws as well.
    if (closed.status != exited(0))
        throw std::runtime_error("dunstctl close-all failed: " + closed.err);
    const finished_run history = run({"history"});
    if (history.status != exited(0))
        throw std::runtime_error("dunstctl history failed: " + history.err);
    // Four parallel lists, joined by index. The summaries set the number of notices, and a shorter
    // list is filled up with empty strings.
    const std::vector<std::string> apps = json_data_strings(history.out, "appname");
    const std::vector<std::string> summaries = json_data_strings(history.out, "summary");
    const std::vector<std::string> bodies = json_data_strings(history.out, "body");
    const std::vector<std::string> categories = json_data_strings(history.out, "category");
    std::vector<shown_notice> notices;
    for (std::size_t i = 0; i < summaries.size(); ++i)
        notices.push_back({i < apps.size() ? apps[i] : "", summaries[i], i < bodies.size() ? bodies[i] : "",
                           i < categories.size() ? categories[i] : ""});
    // The history holds the newest first.
    std::reverse(notices.begin(), notices.end());
    return notices;
}

int notification_server::displayed_count() const
{
    program_options options(DUNSTCTL_PATH, {"count", "displayed"}, folder.path());
    options.home = folder.path().string();
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    const finished_run count = run_to_end(options);
    if (count.status != exited(0))
        throw std::runtime_error("dunstctl count failed: " + count.err);
    // stoi stops at the first character that is no digit, so "2\n" gives 2; output without a
    // number throws.
    return std::stoi(count.out);
}

// Unlike notices(), this closes nothing, so notices still on screen are not forced into the
// result.
std::vector<std::string> notification_server::history_summaries() const
{
    program_options options(DUNSTCTL_PATH, {"history"}, folder.path());
    options.home = folder.path().string();
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    const finished_run history = run_to_end(options);
    if (history.status != exited(0))
        throw std::runtime_error("dunstctl history failed: " + history.err);
    return json_data_strings(history.out, "summary");
}

void send_notice_with_default_timeout(const session_bus &session, const std::string &summary)
{
    const auto bus = client_of(session.address());
    if (!bus)
        throw std::runtime_error("no connection to the test's bus");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    // After the signature come the app name, replaces_id 0 (a new notice), no icon, the summary
    // and an empty body. The two zeros are the element counts of the actions and hints arrays, so
    // no elements follow them.
    const int r =
        sd_bus_call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", "test",
                           0u, "", summary.c_str(), "", 0, 0, -1);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0)
        throw std::runtime_error("the test's own notice was refused");
}

bus_monitor::bus_monitor(const session_bus &bus)
{
    program_options options(BUSCTL_PATH, {"--user", "monitor", "--json=short"}, folder.path());
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    monitor = std::make_unique<child_process>(options);
    // Ready once it reports a call of ours.
    if (!wait_until(
            [&] {
                // Called for its traffic alone, the answer being ignored. It is repeated in each
                // round because a call made before the monitor was attached does not show up in
                // its output.
                bus.name_has_owner("tarnel.test.monitor-ready");
                return monitor->stdout_bytes().find("tarnel.test.monitor-ready") != std::string::npos;
            },
            20s, 50ms))
        throw std::runtime_error("busctl monitor did not start: " + monitor->stderr_bytes());
}

std::vector<std::string> bus_monitor::notify_arguments() const
{
    std::vector<std::string> arguments;
    const std::string output = monitor->stdout_bytes();
    // The signature is part of the match, so only a payload with Notify's argument types is taken.
    const std::string start = "\"payload\":{\"type\":\"susssasa{sv}i\",\"data\":";
    for (std::size_t line_start = 0; line_start < output.size();) {
        std::size_t line_end = output.find('\n', line_start);
        if (line_end == std::string::npos)
            break;  // not yet written whole
        const std::string line = output.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.find("\"member\":\"Notify\"") == std::string::npos)
            continue;
        const std::size_t payload = line.find(start);
        // The final "}}" closes the payload and then the message, and both are cut off. With the
        // payload at 100, a start of 41 characters and a line of 200, the piece begins at 141 and
        // is 200 - 2 - 100 - 41 = 57 long.
        if (payload != std::string::npos && line.ends_with("}}"))
            arguments.push_back(
                line.substr(payload + start.size(), line.size() - 2 - payload - start.size()));
    }
    return arguments;
}

// Searches the raw JSON, including a last line still being written, so text with quotes or
// backslashes must be given in its escaped form.
bool bus_monitor::seen(const std::string &text) const
{
    return monitor->stdout_bytes().find(text) != std::string::npos;
}

std::vector<std::string> json_data_strings(const std::string &text, const std::string &key)
{
    std::vector<std::string> values;
    // With its quotes, the key does not match inside a longer key.
    const std::string quoted = "\"" + key + "\"";
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        const std::size_t data = text.find("\"data\"", at);
        if (data == std::string::npos)
            break;
        // Skips the 6 characters of "data" with its quotes, then the colon, to the quote that
        // opens the value. A missing colon makes the outer search fail too, which ends the
        // reading.
        std::size_t i = text.find('"', text.find(':', data + 6));
        if (i == std::string::npos)
            break;
        std::string value;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] != '\\' || i + 1 >= text.size()) {
                value += text[i];
                continue;
            }
            const char escaped = text[++i];
            switch (escaped) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'u':
                // i is at the 'u', so the digits are i + 1 to i + 4. Adding 4 leaves i on the last
                // digit, and the loop's own step moves past it. Digits that are not hex make stoul
                // throw.
                append_utf8(value, static_cast<unsigned>(std::stoul(text.substr(i + 1, 4), nullptr, 16)));
                i += 4;
                break;
            default:
                value += escaped;
            }
        }
        // An empty string is stored too, which keeps the lists in notices() in step.
        values.push_back(value);
    }
    return values;
}

}  // namespace harness
