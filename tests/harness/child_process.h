// SPDX-License-Identifier: GPL-2.0-or-later
// Running a program under test: its environment, its captured output, its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/wait.h"

namespace harness {

struct program_options {
    program_options(std::filesystem::path program_path, std::vector<std::string> arguments,
                    std::filesystem::path output_folder)
        : program(std::move(program_path)), args(std::move(arguments)), output_dir(std::move(output_folder))
    {}

    std::filesystem::path program;
    std::vector<std::string> args;       // argv[1..]; argv[0] is the program path
    std::filesystem::path output_dir;    // stdout and stderr files are made here
    std::optional<std::string> display;  // DISPLAY; unset when empty, so nothing reaches a real screen
    std::optional<std::string> home;     // HOME; inherited when empty
    // Further changes, applied last, in order; an empty value removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // A libfaketime clock setting (the FAKETIME variable), for example
    // faketime_start_at("2026-03-04 10:00:00") or "@2026-03-04 10:00:00 x10".
    // The program itself is preloaded, not wrapped, so pid() stays its pid.
    std::optional<std::string> faketime;
    // The file the program reads as standard input; /dev/null when empty.
    std::optional<std::filesystem::path> stdin_path;
    // Signals blocked when the program starts (a launcher's mask survives exec); none when empty.
    std::vector<int> blocked_signals;
};

// The clock starts at the given local time ("YYYY-MM-DD hh:mm:ss") and runs on,
// as with `faketime "<time>" program`.
std::string faketime_start_at(const std::string &local_time);
// The clock stands still at the given local time.
std::string faketime_frozen_at(const std::string &local_time);

struct exit_status {
    bool signalled = false;  // false: ended by exit
    int value = 0;           // the exit status, or the signal number
    bool operator==(const exit_status &) const = default;
};
inline exit_status exited(int status)
{
    return {false, status};
}
inline exit_status killed_by(int signal_number)
{
    return {true, signal_number};
}
std::ostream &operator<<(std::ostream &out, const exit_status &status);

enum class output_stream { standard_output, standard_error };

class child_process {
public:
    // Starts the program at once; throws when it cannot be executed.
    explicit child_process(const program_options &options);
    // Ends the program by its pid (SIGTERM, then SIGKILL) and reaps it.
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    pid_t pid() const
    {
        return process_id;
    }
    const std::filesystem::path &stdout_path() const
    {
        return out_path;
    }
    const std::filesystem::path &stderr_path() const
    {
        return err_path;
    }
    // Bytes written so far.
    std::string stdout_bytes() const;
    std::string stderr_bytes() const;
    std::string output_bytes(output_stream stream) const;

    // The status once the program has ended within timeout; empty if it still runs.
    std::optional<exit_status> wait_for_exit(std::chrono::milliseconds timeout = default_timeout);
    // True once the stream holds text, within timeout.
    bool wait_for_output(output_stream stream, const std::string &text,
                         std::chrono::milliseconds timeout = default_timeout);
    // False when the program has already been reaped (its pid may be reused).
    bool send_signal(int signal_number);
    bool running();
    // The status if reaped already.
    std::optional<exit_status> status() const
    {
        return final_status;
    }

private:
    bool reap(bool block);

    pid_t process_id = -1;
    std::filesystem::path out_path;
    std::filesystem::path err_path;
    std::optional<exit_status> final_status;
};

// What a program that was run to its end left behind.
struct finished_run {
    std::optional<exit_status> status;  // empty: still running at the deadline
    std::string out;
    std::string err;
};

// Starts the program, waits for its end within timeout, and takes its output;
// a program still running then is ended by its pid.
finished_run run_to_end(const program_options &options, std::chrono::milliseconds timeout = default_timeout);

}  // namespace harness
