// SPDX-License-Identifier: GPL-2.0-or-later
// Everything a whole-program test needs: a private X server, a private folder,
// the program under test, and queries through the test's own X connection.
#pragma once

#include "harness/child_process.h"
#include "harness/stub_log.h"
#include "harness/temp_dir.h"
#include "harness/wait.h"
#include "harness/x_queries.h"
#include "harness/xvfb_server.h"
