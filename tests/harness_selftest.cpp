// SPDX-License-Identifier: GPL-2.0-or-later
// The harness checked against real programs and a real X server, so that a
// failing whole-program test points at tarnel and not at its tools.
#include <gtest/gtest.h>

#include <X11/extensions/shape.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "harness/another_user.h"
#include "harness/x_harness.h"

using namespace harness;

namespace {

// Builds options that run the script as the single argument of /bin/sh -c, in the test's folder.
// The folder must outlive the child started from them, so each test declares its temp_dir first.
program_options shell(const temp_dir &dir, const std::string &script)
{
    return {"/bin/sh", {"-c", script}, dir.path()};
}

}  // namespace

TEST(child_process_test, captures_exact_output_and_status)
{
    temp_dir dir;
    // The shell's printf reads \0x as a NUL and an x, since x is no octal digit. Standard output
    // is thus six bytes with a NUL inside, which a capture through C strings would cut after the
    // newline.
    child_process p(shell(dir, "printf 'out\\n\\0x'; printf 'err' >&2; exit 3"));
    EXPECT_EQ(p.wait_for_exit(), exited(3));
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold four bytes.
    EXPECT_EQ(p.stdout_bytes(), std::string("out\n\0x", 6));
    EXPECT_EQ(p.stderr_bytes(), "err");
}

// Whatever is installed, PATH finds no tarnel in a test, only a stand-in that
// ends its caller: a test that runs one that way fails.
TEST(child_process_test, a_tarnel_that_path_finds_ends_its_caller)
{
    temp_dir dir;
    for (const std::string name : {"tarnel", "tarnel-import", "tarnel-notify"}) {
        SCOPED_TRACE(name);
        // The shell goes on to the echo even when the command before it fails or is not found, so
        // an empty output shows that the shell itself was ended.
        const finished_run run = run_to_end(shell(dir, name + " --version; echo survived"));
        EXPECT_EQ(run.status, killed_by(SIGKILL));
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(name + " was found through PATH"), std::string::npos) << run.err;
    }
}

// A program kept in a folder closed to others still runs as nobody, from its
// copy, with the faked clock preloaded into it alone.
TEST(another_user_test, a_program_below_a_private_folder_runs_as_nobody_from_its_copy)
{
    namespace fs = std::filesystem;
    temp_dir dir;
    // Mode 0755 opens the test's own folder to others, so that the private folder, set to 0700
    // below, is the first obstacle on the way to the program.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path private_sh = dir.file("private/bin/sh");
    fs::create_directories(private_sh.parent_path());
    fs::copy_file("/bin/sh", private_sh);
    fs::permissions(dir.file("private"), fs::perms::owner_all);
    // The answer is the folder that bars the way, not the program below it; an empty path means
    // that nothing does.
    EXPECT_EQ(first_unreachable_by_others(private_sh, true), dir.file("private"));
    EXPECT_EQ(first_unreachable_by_others(dir.path(), false), fs::path());

    const program_copy_for_others copy(private_sh);
    EXPECT_EQ(first_unreachable_by_others(copy.path(), true), fs::path());
    program_options o = shell(dir, "id -u; date +%F");
    o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
    run_as_nobody(o, copy, dir.path());
    const finished_run result = run_to_end(o);
    EXPECT_EQ(result.status, exited(0)) << result.err;
    // Only root can change to another user. Run by anyone else, the program keeps the test's own
    // user, and that is the number id prints.
    const uid_t expected_user = geteuid() == 0 ? nobody_uid : geteuid();
    EXPECT_EQ(result.out, std::to_string(expected_user) + "\n2026-03-04\n");
    EXPECT_EQ(result.err, "");
}

TEST(child_process_test, waits_for_output_and_signals_by_pid)
{
    temp_dir dir;
    // The pid goes to standard output before "ready" goes to standard error, so once "ready" is
    // seen the pid line has been written. The loop runs a shell builtin, so the signal leaves no
    // child of the shell behind.
    child_process p(shell(dir, "echo $$; echo ready >&2; while :; do read -t 1 x; done"));
    ASSERT_TRUE(p.wait_for_output(output_stream::standard_error, "ready"));
    // $$ is the shell's own pid; the match shows that pid() names the program itself and not a
    // wrapper around it, which signalling by pid depends on.
    EXPECT_EQ(p.stdout_bytes(), std::to_string(p.pid()) + "\n");
    EXPECT_FALSE(p.wait_for_exit(50ms).has_value());
    EXPECT_TRUE(p.running());
    ASSERT_TRUE(p.send_signal(SIGUSR1));
    EXPECT_EQ(p.wait_for_exit(), killed_by(SIGUSR1));
    // Once a child is reaped the kernel may give its number to another process, so a signal sent
    // then could hit a stranger.
    EXPECT_FALSE(p.send_signal(SIGTERM)) << "a reaped pid must not be signalled";
}

TEST(child_process_test, environment_changes)
{
    temp_dir dir;
    // Set in the test process before any child starts, so that the child would inherit it; the
    // nullopt entry below has to take it out again.
    setenv("HARNESS_SELFTEST_GONE", "inherited", 1);
    // ${NAME-word} gives the word only for an unset variable, not for an empty one, so "unset" and
    // "gone" prove that the variables are absent.
    auto options = shell(dir, "echo \"${DISPLAY-unset} ${HOME} ${EXTRA} ${HARNESS_SELFTEST_GONE-gone}\"");
    options.home = dir.path().string();
    options.env = {{"EXTRA", "x y"}, {"HARNESS_SELFTEST_GONE", std::nullopt}};
    {
        child_process p(options);
        EXPECT_EQ(p.wait_for_exit(), exited(0));
        EXPECT_EQ(p.stdout_bytes(), "unset " + dir.path().string() + " x y gone\n");
    }
    options.display = ":77";
    child_process p(options);
    EXPECT_EQ(p.wait_for_exit(), exited(0));
    EXPECT_EQ(p.stdout_bytes().substr(0, 4), ":77 ");
}

TEST(child_process_test, faketime_starts_or_freezes_the_clock_and_keeps_the_pid)
{
    temp_dir dir;
    // This clock keeps running from 10:00:00, so the time is printed only to the minute, which
    // leaves the shell almost sixty seconds to reach date.
    auto options = shell(dir, "echo $$; date '+%Y-%m-%d %H:%M'");
    options.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process p(options);
    EXPECT_EQ(p.wait_for_exit(), exited(0));
    EXPECT_EQ(p.stdout_bytes(), std::to_string(p.pid()) + "\n2026-03-04 10:00\n");

    // The sleep is longer than a second, so a clock that ran would print a different second time.
    options.args = {"-c", "date '+%F %T'; sleep 1.1; date '+%F %T'"};
    options.faketime = faketime_frozen_at("2026-12-24 00:00:00");
    child_process frozen(options);
    EXPECT_EQ(frozen.wait_for_exit(), exited(0));
    EXPECT_EQ(frozen.stdout_bytes(), "2026-12-24 00:00:00\n2026-12-24 00:00:00\n");
}

TEST(child_process_test, unrunnable_program_throws)
{
    temp_dir dir;
    EXPECT_THROW(child_process({dir.file("missing"), {}, dir.path()}), std::system_error);
}

TEST(stub_test, records_arguments_byte_for_byte_and_holds)
{
    temp_dir dir;
    auto log = dir.file("stub.log");
    auto hold = dir.write_file("hold", "");
    // The arguments hold what a careless log would lose: line ends, an empty argument, a tab and a
    // byte that is not valid UTF-8. The tab right after \xff also ends the hex escape, which would
    // otherwise take in the digits.
    program_options options(STUB_PATH, {"-center", "line one\nline two\n", "", "\xff\t12\n3"}, dir.path());
    options.env = {{"TARNEL_STUB_LOG", log.string()}, {"TARNEL_STUB_HOLD", hold.string()}};
    child_process held(options);
    // The first record must be in the log before the second stub starts, or the order of calls
    // checked below would be left to chance.
    ASSERT_TRUE(wait_until([&] { return read_stub_log(log).size() == 1; }));
    EXPECT_FALSE(held.wait_for_exit(50ms).has_value()) << "the hold file keeps the stub open";

    options.args = {};
    // Drops the last entry, TARNEL_STUB_HOLD, so the hold variable has to stay last in the list.
    // The second stub still logs to the same file but ends at once, while the first is held.
    options.env.pop_back();
    child_process plain(options);
    EXPECT_EQ(plain.wait_for_exit(), exited(0));
    std::filesystem::remove(hold);
    EXPECT_EQ(held.wait_for_exit(), exited(0));

    auto calls = read_stub_invocations(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pid, held.pid());
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-center", "line one\nline two\n", "", "\xff\t12\n3"}));
    EXPECT_EQ(calls[1].pid, plain.pid());
    EXPECT_TRUE(calls[1].args.empty());

    // A log may be polled while a stub is writing to it, as wait_until does above, so a record
    // that breaks off is no error. Text that is no record at all throws.
    dir.write_file("bad.log", "call 1 1\n5\nab");
    EXPECT_TRUE(read_stub_log(dir.file("bad.log")).empty()) << "a record still being written is left out";
    dir.write_file("bad.log", "garbage");
    EXPECT_THROW(read_stub_log(dir.file("bad.log")), std::runtime_error);
}

TEST(xvfb_test, servers_run_side_by_side_and_end_with_their_owner)
{
    pid_t first_pid;
    {
        xvfb_server first;
        xvfb_server second;
        first_pid = first.pid();
        EXPECT_NE(first.display_name(), second.display_name());
        // Declared after the servers, so it is destroyed, and its connection closed, before they
        // end. The size and depth checked are the defaults of xvfb_options.
        x_client x(second.display_name());
        EXPECT_EQ(DisplayWidth(x.display(), 0), 640);
        EXPECT_EQ(DefaultDepth(x.display(), 0), 24);
    }
    // Signal 0 only asks whether the pid exists. A process that has ended but was not waited for
    // still exists, so a failure here proves the reaping too.
    EXPECT_NE(kill(first_pid, 0), 0) << "the server was reaped";
}

// xmessage (x11-utils) as a real client: its window is found, read and clicked.
TEST(x_queries_test, real_client_properties_pixels_and_clicks)
{
    xvfb_server server;
    temp_dir dir;
    // ok:3 makes the button's exit status 3 and -print writes its label to standard output; both
    // are checked after the click.
    program_options options(
        "/usr/bin/xmessage",
        {"-buttons", "ok:3", "-print", "-bg", "#ff0000", "-fg", "#0000ff", "-geometry", "+30+40", "hello"},
        dir.path());
    options.display = server.display_name();
    child_process message(options);
    x_client x(server.display_name());
    auto window = wait_for_window(x, "xmessage");
    ASSERT_TRUE(window);
    EXPECT_EQ(read_class_hint(x, *window), (class_hint{"xmessage", "Xmessage"}));
    // WM_CLASS holds two strings, each closed by a NUL: 8 + 1 + 8 + 1 = 18 bytes.
    EXPECT_EQ(read_string_property(x, *window, "WM_CLASS"), std::string("xmessage\0Xmessage\0", 18));
    auto hints = read_wm_hints(x, *window);
    ASSERT_TRUE(hints);
    EXPECT_TRUE(hints->flags & StateHint);
    EXPECT_EQ(hints->initial_state, NormalState);
    EXPECT_FALSE(icon_window_of(x, *window));
    ASSERT_TRUE(wait_for_viewable(x, *window));
    auto attributes = window_attributes(x, *window);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->x, 30);
    EXPECT_EQ(attributes->y, 40);

    // Red background, blue letters, black widget borders, and nothing else.
    auto red = rgb_from_hex("#ff0000"), blue = rgb_from_hex("#0000FF"), black = rgb_from_hex("#000000");
    rectangle whole{0, 0, attributes->width, attributes->height};
    // A viewable window may not be painted yet. Blue comes only from the letters, so its first
    // pixel shows that drawing has begun.
    ASSERT_TRUE(wait_until([&] { return count_pixels(x, *window, blue, whole) > 0; }));
    EXPECT_EQ(read_pixel(x, *window, 1, 1), red);
    auto image = grab_window(x, *window, whole);
    ASSERT_TRUE(image);
    // The three counts come from one grabbed image and add up to its whole area, so no pixel has a
    // fourth colour.
    EXPECT_EQ(count_pixels(*image, red, whole) + count_pixels(*image, blue, whole) +
                  count_pixels(*image, black, whole),
              whole.width * whole.height);
    EXPECT_EQ(count_pixels(*image, red, {0, 0, 4, 2}), 8);

    // The form's lowest child is the button.
    std::optional<XWindowAttributes> button;
    Window form = 0;
    for (Window w : all_windows(x)) {
        auto parent = parent_of(x, w);
        auto a = window_attributes(x, w);
        // Takes windows exactly two levels below the message window, the children of its form, and
        // keeps the one with the largest y. The form is kept as well, because the button's x and y
        // are relative to it.
        if (parent && a && parent_of(x, *parent) == *window && (!button || a->y > button->y)) {
            button = a;
            form = *parent;
        }
    }
    ASSERT_TRUE(button);
    click(x, form, button->x + button->width / 2, button->y + button->height / 2, 3);
    EXPECT_FALSE(message.wait_for_exit(200ms)) << "button 3 does not press an Athena button";
    click(x, form, button->x + button->width / 2, button->y + button->height / 2);
    EXPECT_EQ(message.wait_for_exit(), exited(3));
    EXPECT_EQ(message.stdout_bytes(), "ok\n");

    // The server removes a client's windows when it notices the closed connection, which can be
    // shortly after the process has ended.
    EXPECT_TRUE(wait_until([&] { return !window_exists(x, *window); }));
    EXPECT_FALSE(read_pixel(x, *window, 1, 1)) << "a vanished window gives no pixel";
    EXPECT_FALSE(read_class_hint(x, *window));
}

// A stand-in dock application made on a second connection: hints, icon
// window, shape and exposures are read back exactly as they were set.
TEST(x_queries_test, dock_like_windows_hints_shape_and_expose)
{
    xvfb_server server;
    x_client app(server.display_name()), x(server.display_name());
    Display *d = app.display();
    Window root = DefaultRootWindow(d);
    Window frame = XCreateSimpleWindow(d, root, 100, 100, 80, 80, 0, 0, 0);
    Window main = XCreateSimpleWindow(d, root, 0, 0, 64, 64, 1, 0, 0);
    Window icon = XCreateSimpleWindow(d, main, 0, 0, 64, 64, 1, 0, 0);
    XClassHint hint{const_cast<char *>("tarnel"), const_cast<char *>("DockApp")};
    XSetClassHint(d, main, &hint);
    XWMHints wm{};
    wm.flags = StateHint | IconWindowHint | IconPositionHint | WindowGroupHint;
    wm.initial_state = WithdrawnState;
    wm.icon_window = icon;
    wm.icon_x = 2;
    wm.icon_y = 5;
    wm.window_group = main;
    XSetWMHints(d, main, &wm);
    XRectangle square{4, 4, 56, 56};
    // The square covers 4 to 59 in both directions, since 4 + 56 = 60 is the first coordinate
    // outside. The checks at 3, 4, 59 and 60 below stand on both sides of these edges.
    XShapeCombineRectangles(d, icon, ShapeBounding, 0, 0, &square, 1, ShapeSet, Unsorted);
    XSelectInput(d, icon, ExposureMask);
    // Reparented as a window manager would: the search must look below the top level.
    XReparentWindow(d, main, frame, 8, 8);
    XMapWindow(d, frame);
    XMapWindow(d, main);
    // The two connections are not ordered with each other. Without this round trip, queries on x
    // could reach the server before the windows and hints made on d.
    XSync(d, False);

    auto found = find_window_by_res_name(x, "tarnel");
    ASSERT_EQ(found, main);
    EXPECT_EQ(parent_of(x, main), frame);
    auto hints = read_wm_hints(x, main);
    ASSERT_TRUE(hints);
    // StateHint 2, IconWindowHint 8, IconPositionHint 16 and WindowGroupHint 64 add up to 90.
    EXPECT_EQ(hints->flags, 90);
    EXPECT_EQ(hints->initial_state, WithdrawnState);
    EXPECT_EQ(hints->icon_window, icon);
    EXPECT_EQ(hints->icon_x, 2);
    EXPECT_EQ(hints->icon_y, 5);
    EXPECT_EQ(hints->window_group, main);
    EXPECT_EQ(icon_window_of(x, main), icon);
    EXPECT_TRUE(has_property(x, main, "WM_HINTS"));
    EXPECT_FALSE(has_property(x, icon, "WM_HINTS"));
    EXPECT_FALSE(has_property(x, icon, "WM_CLASS"));
    EXPECT_FALSE(read_class_hint(x, icon));
    EXPECT_FALSE(has_property(x, main, "NO_SUCH_ATOM_EVER_MADE"));

    EXPECT_TRUE(is_viewable(x, main));
    EXPECT_EQ(map_state(x, icon), IsUnmapped);
    EXPECT_FALSE(read_pixel(x, icon, 10, 10)) << "an unmapped window has no pixels";
    ASSERT_TRUE(map_and_wait(x, icon));

    EXPECT_FALSE(has_bounding_shape(x, main));
    EXPECT_TRUE(has_bounding_shape(x, icon));
    EXPECT_FALSE(in_bounding_shape(x, icon, 3, 3));
    EXPECT_TRUE(in_bounding_shape(x, icon, 4, 4));
    EXPECT_TRUE(in_bounding_shape(x, icon, 59, 59));
    EXPECT_FALSE(in_bounding_shape(x, icon, 60, 59));
    // The picture starts at 2,2 and is four wide and three high. Rows 2 and 3 lie above the
    // square; row 4 enters it at x = 4, its third column.
    EXPECT_EQ(shape_picture(x, icon, 2, 2, 4, 3), (std::vector<std::string>{"....", "....", "..##"}));

    // Exposures come in only once the map's own Expose has been drained.
    XEvent event;
    while (XCheckTypedWindowEvent(d, icon, Expose, &event)) {
    }
    force_expose(x, icon, {10, 20, 5, 6});
    // The check never blocks and fills the event only when it returns True, so it can be polled
    // until the exposure arrives on the app's connection.
    ASSERT_TRUE(wait_until([&] { return XCheckTypedWindowEvent(d, icon, Expose, &event); }));
    EXPECT_EQ(event.xexpose.x, 10);
    EXPECT_EQ(event.xexpose.y, 20);
    EXPECT_EQ(event.xexpose.width, 5);
    EXPECT_EQ(event.xexpose.height, 6);
}

TEST(x_queries_test, pseudocolor_cells_and_pixels)
{
    xvfb_server server({640, 480, 8});
    x_client app(server.display_name()), x(server.display_name());
    ASSERT_EQ(default_visual_class(x), PseudoColor);
    int free_cells = count_free_color_cells(x);
    EXPECT_GT(free_cells, 100);
    EXPECT_EQ(count_free_color_cells(x), free_cells) << "counting gives its cells back";

    Display *d = app.display();
    XColor colour{};
    ASSERT_TRUE(XParseColor(d, DefaultColormap(d, 0), "#8E968A", &colour));
    // Allocates a shared read-only cell and stores its number in colour.pixel. The colour was not
    // in the map before, so exactly one free cell goes.
    ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, 0), &colour));
    XSync(d, False);
    EXPECT_EQ(count_free_color_cells(x), free_cells - 1);

    // The colour is the window's background, which the server paints itself when the window is
    // mapped; nothing has to be drawn for all 20 * 20 = 400 pixels to show it.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 20, 20, 0, 0, colour.pixel);
    XMapWindow(d, w);
    XSync(d, False);
    ASSERT_TRUE(wait_for_viewable(x, w));
    EXPECT_EQ(read_pixel(x, w, 5, 5), rgb_from_hex("#8E968A"));
    EXPECT_EQ(count_pixels(x, w, rgb_from_hex("#8E968A"), {0, 0, 20, 20}), 400);
    EXPECT_EQ(default_visual_class(x), PseudoColor);
    XFreeColors(d, DefaultColormap(d, 0), &colour.pixel, 1, 0);
    // Freeing has no reply and may wait in the app's buffer; the sync makes sure the server has
    // done it before x counts again.
    XSync(d, False);
    EXPECT_EQ(count_free_color_cells(x), free_cells);
}
