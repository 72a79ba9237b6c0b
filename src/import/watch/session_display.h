// SPDX-License-Identifier: GPL-2.0-or-later
// The X display a watcher was started on, held open so that the watcher ends
// with its session. The importer's only use of Xlib, kept in this one file.
#pragma once

#include <string>

class session_display {
public:
    // Opens $DISPLAY; without one, when it cannot be opened, or when its
    // server takes the connection and does not answer within a few seconds,
    // the watcher is tied to nothing and fd() is -1.
    session_display();
    ~session_display();
    session_display(const session_display &) = delete;
    session_display &operator=(const session_display &) = delete;

    // The connection's descriptor, to wait on beside the others; -1 when untied.
    int fd() const;
    // After fd() was readable: reads what the server sent and drops it. False
    // once the server has closed the connection.
    bool still_open();
    // The display that did not answer in time; empty when it did, or there was none.
    const std::string &unanswered() const
    {
        return silent;
    }

private:
    void *display = nullptr;  // the Display, kept out of this header
    std::string silent;
};
