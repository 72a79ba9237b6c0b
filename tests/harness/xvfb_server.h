// SPDX-License-Identifier: GPL-2.0-or-later
// A private Xvfb per test; it picks a free display number itself (-displayfd).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "harness/temp_dir.h"

namespace harness {

struct xvfb_options {
    xvfb_options(int screen_width = 640, int screen_height = 480, int screen_depth = 24)
        : width(screen_width), height(screen_height), depth(screen_depth)
    {}

    int width = 640;
    int height = 480;
    int depth = 24;                       // 8 gives a PseudoColor default visual
    std::vector<std::string> extra_args;  // appended to the command line
    std::chrono::milliseconds start_timeout = std::chrono::seconds(20);
};

class xvfb_server {
public:
    // Returns once the server accepts connections; throws, with its log, when it
    // does not start within the timeout.
    explicit xvfb_server(const xvfb_options &options = {});
    // Ends the server by its pid and reaps it.
    ~xvfb_server();
    xvfb_server(const xvfb_server &) = delete;
    xvfb_server &operator=(const xvfb_server &) = delete;

    const std::string &display_name() const
    {
        return name;
    }  // ":N"
    int display_number() const
    {
        return number;
    }
    pid_t pid() const
    {
        return process_id;
    }

private:
    void stop();

    std::unique_ptr<temp_dir> log_dir;
    pid_t process_id = -1;
    int number = -1;
    std::string name;
};

}  // namespace harness
