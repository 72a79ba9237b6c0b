// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "harness/spawn.h"
#include "harness/temp_dir.h"

#ifndef LIBFAKETIME_PATH
#error "LIBFAKETIME_PATH must name libfaketime.so.1"
#endif

// Runs a program for a test: builds its environment from the test's own plus the options, starts
// it through spawn with its output going to files, and follows it until it has been reaped. The
// output methods read those files afresh at each call, so they work during and after the run.
// final_status is the state the other methods depend on: reap fills it once, and from then on the
// pid is neither waited for nor signalled again. run_to_end puts start, wait and reading together.
extern char **environ;

namespace harness {

namespace {

using environment = std::vector<std::pair<std::string, std::string>>;

// Erases every earlier entry of that name before adding, so the program sees one value at most. An
// empty value just removes the variable.
void set_variable(environment &env, const std::string &name, const std::optional<std::string> &value)
{
    std::erase_if(env, [&](const auto &entry) { return entry.first == name; });
    if (value)
        env.emplace_back(name, *value);
}

std::optional<std::string> variable(const environment &env, const std::string &name)
{
    for (const auto &[key, value] : env)
        if (key == name)
            return value;
    return std::nullopt;
}

// Later steps win over earlier ones: the inherited variables, then DISPLAY and HOME, then the
// clock, then options.env, which can therefore override even LD_PRELOAD.
environment child_environment(const program_options &options)
{
    environment env;
    for (char **entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
        auto equals = text.find('=');
        if (equals != std::string::npos)
            env.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    // Not guarded as HOME is below: with no display given, this call removes the inherited
    // DISPLAY.
    set_variable(env, "DISPLAY", options.display);
    if (options.home)
        set_variable(env, "HOME", options.home);
    if (options.faketime) {
        set_variable(env, "LD_PRELOAD", std::string(LIBFAKETIME_PATH));
        set_variable(env, "FAKETIME", options.faketime);
        set_variable(env, "FAKETIME_DONT_FAKE_MONOTONIC", std::string("1"));
        // A sanitizer runtime insists on coming first among preloaded libraries.
        auto asan = variable(env, "ASAN_OPTIONS").value_or("");
        // Appends to options already set, so "a=1" becomes "a=1:verify_asan_link_order=0"; the
        // colon is left out when there were none.
        set_variable(env, "ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
    }
    for (const auto &[name, value] : options.env)
        set_variable(env, name, value);
    return env;
}

int open_output(const std::filesystem::path &path)
{
    // Close-on-exec keeps this descriptor out of the program, which gets the file only as the
    // duplicate spawn makes on its standard stream.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    return fd;
}

std::atomic<int> programs_started{0};

}  // namespace

// The leading "@" makes libfaketime treat the time as a starting point; the same text without it,
// as in faketime_frozen_at, stops the clock.
std::string faketime_start_at(const std::string &local_time)
{
    return "@" + local_time;
}
std::string faketime_frozen_at(const std::string &local_time)
{
    return local_time;
}

std::ostream &operator<<(std::ostream &out, const exit_status &status)
{
    if (status.signalled)
        return out << "killed by signal " << status.value << " (" << strsignal(status.value) << ")";
    return out << "exited with status " << status.value;
}

child_process::child_process(const program_options &options)
{
    std::string stem = options.program.filename().string() + "." + std::to_string(++programs_started);
    out_path = options.output_dir / (stem + ".stdout");
    err_path = options.output_dir / (stem + ".stderr");

    std::vector<std::string> argv{options.program.string()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env;
    for (const auto &[name, value] : child_environment(options))
        env.push_back(name + "=" + value);

    int out_fd = open_output(out_path);
    int err_fd = open_output(err_path);
    const std::filesystem::path in_path = options.stdin_path.value_or("/dev/null");
    int in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + in_path.string());

    spawned child = spawn({.argv = std::move(argv),
                           .env = std::move(env),
                           .stdin_fd = in_fd,
                           .stdout_fd = out_fd,
                           .stderr_fd = err_fd,
                           .blocked_signals = options.blocked_signals});
    process_id = child.pid;
    // The child has its own duplicates by now, so the test's ends can go.
    close(in_fd);
    close(out_fd);
    close(err_fd);
    // The destructor does not run for an object whose constructor throws, so the failed child has
    // to be reaped here or it would stay a zombie.
    if (child.exec_error) {
        reap(true);
        throw std::system_error(child.exec_error, std::generic_category(),
                                "exec " + options.program.string());
    }
}

// A reaped program is left alone, as its pid may belong to another process by now. Otherwise it
// gets two seconds to end after SIGTERM; SIGKILL cannot be caught, so the last reap can block.
child_process::~child_process()
{
    if (final_status)
        return;
    kill(process_id, SIGTERM);
    if (!wait_until([this] { return reap(false); }, 2s, 2ms)) {
        kill(process_id, SIGKILL);
        reap(true);
    }
}

// Collects the exit status if there is one, and returns true once it is known. The status is kept
// because waitpid hands it out only once; later calls answer from final_status.
bool child_process::reap(bool block)
{
    if (final_status)
        return true;
    int raw = 0;
    pid_t done;
    do
        done = waitpid(process_id, &raw, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the program is still running.
    if (done != process_id)
        return false;
    if (WIFSIGNALED(raw))
        final_status = killed_by(WTERMSIG(raw));
    else
        final_status = exited(WEXITSTATUS(raw));
    return true;
}

std::string child_process::stdout_bytes() const
{
    return read_file(out_path);
}
std::string child_process::stderr_bytes() const
{
    return read_file(err_path);
}
std::string child_process::output_bytes(output_stream stream) const
{
    return stream == output_stream::standard_output ? stdout_bytes() : stderr_bytes();
}

std::optional<exit_status> child_process::wait_for_exit(std::chrono::milliseconds timeout)
{
    // The result can be ignored: final_status is still empty if the time ran out.
    wait_until([this] { return reap(false); }, timeout, 2ms);
    return final_status;
}

bool child_process::wait_for_output(output_stream stream, const std::string &text,
                                    std::chrono::milliseconds timeout)
{
    // Searches the whole file at each poll, so text that arrives in several writes is still found.
    return wait_until([&] { return output_bytes(stream).find(text) != std::string::npos; }, timeout);
}

bool child_process::send_signal(int signal_number)
{
    if (final_status)
        return false;
    return kill(process_id, signal_number) == 0;
}

// Polling also reaps: once this returns false, status() holds the result.
bool child_process::running()
{
    return !reap(false);
}

finished_run run_to_end(const program_options &options, std::chrono::milliseconds timeout)
{
    // The output is read before this object is destroyed, so for a program that overran the
    // timeout it holds what was written before it is ended.
    child_process program(options);
    finished_run result;
    result.status = program.wait_for_exit(timeout);
    result.out = program.stdout_bytes();
    result.err = program.stderr_bytes();
    return result;
}

}  // namespace harness
