// SPDX-License-Identifier: GPL-2.0-or-later
#include "live_tiles.h"

#include <filesystem>
#include <stdexcept>

using namespace harness;

namespace live_tiles {

// Runs tile programs and importer runs against one display and one temporary folder, and gives
// tests the text helpers to check them. A tile's options go from start through start_program,
// which keeps the process in the shared list, and start returns only after the tile has reported a
// load. The importer's options are built apart from running it, so a test can run them to the end
// or hand them to start_program for a watcher.
std::string card(const std::string &name, const std::string &birthday)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

// Compares whole lines without their newline, and an unterminated last line counts too: "Ann" in
// "Annie\nAnn" gives 1. A carriage return stays part of its line.
int count_lines(const std::string &text, const std::string &line)
{
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, line) == 0)
            ++count;
        start = end + 1;
    }
    return count;
}

int loads(child_process &tile)
{
    const std::string out = tile.stdout_bytes();
    int count = 0;
    for (std::size_t at = out.find("Loaded "); at != std::string::npos; at = out.find("Loaded ", at + 1))
        ++count;
    return count;
}

std::vector<std::string> own_pid_namespace(const temp_dir &dir, std::string &why_not)
{
    if (!std::filesystem::exists("/usr/bin/unshare")) {
        why_not = "no /usr/bin/unshare";
        return {};
    }
    for (const std::vector<std::string> &prefix : {std::vector<std::string>{"--kill-child", "-p"},
                                                   std::vector<std::string>{"--kill-child", "-U", "-r", "-p"}}) {
        std::vector<std::string> args = prefix;
        args.push_back("/bin/true");
        const finished_run probe = run_to_end(program_options("/usr/bin/unshare", args, dir.path()));
        if (probe.status == exited(0))
            return prefix;
        // The second element is "-p" or "-U", which tells the two failed attempts apart in the
        // collected reason.
        why_not += prefix[1] + ": " + probe.err;
    }
    return {};
}

child_process &tiles::start_program(program_options options)
{
    if (!options.display)
        options.display = display.display_name();
    // Each process has its own heap allocation, so references returned earlier stay valid when the
    // vector grows.
    programs.push_back(std::make_unique<child_process>(options));
    return *programs.back();
}

child_process &tiles::start(std::vector<std::string> args, const std::optional<std::filesystem::path> &cwd)
{
    program_options options(TARNEL_BINARY, std::move(args), folder.path());
    if (cwd) {
        // env changes folder and then becomes tarnel, under the same process id.
        options.args.insert(options.args.begin(), {"-C", cwd->string(), TARNEL_BINARY});
        options.program = "/usr/bin/env";
    }
    child_process &tile = start_program(options);
    // Without this wait, a test could change the file or signal the tile before its first load.
    if (!tile.wait_for_output(output_stream::standard_output, "Loaded "))
        throw std::runtime_error("the tile did not load its file; standard error: " + tile.stderr_bytes());
    return tile;
}

program_options tiles::import_options(std::vector<std::string> args) const
{
    program_options options(TARNEL_IMPORT_BINARY, std::move(args), folder.path());
    options.faketime = faketime_start_at("2026-12-18 21:04:05");
    // A watcher's lock in the test's own folder, not in the session's.
    options.env = {{"XDG_RUNTIME_DIR", folder.path().string()}};
    return options;
}

finished_run tiles::import(std::vector<std::string> args) const
{
    return run_to_end(import_options(std::move(args)));
}

}  // namespace live_tiles
