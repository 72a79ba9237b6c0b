// SPDX-License-Identifier: GPL-2.0-or-later
// The two 64x64 dock windows, their outline and window manager hints.
#pragma once

#include <X11/Xlib.h>

// Creates main_window and icon_window, shapes and skins them; returns main_window.
Window create_dock();
