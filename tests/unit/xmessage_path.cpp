// SPDX-License-Identifier: GPL-2.0-or-later
// Every executable names its pop-up program; the unit tests never start one.
#include "core/message.h"

const char *const xmessage_path = "/nonexistent/xmessage";
