// SPDX-License-Identifier: GPL-2.0-or-later
// Paths as configuration files write them: "~" for the home folder, and
// $VAR or ${VAR} for the environment's variables.
#pragma once

#include <functional>
#include <string>

// "~" and "~/..." under the home folder; anything else, and everything when
// the home folder is not known, as it is.
std::string expand_home(const std::string &path, const std::string &home);

// $NAME and ${NAME} replaced by the variable's value; one that is not set
// stays as written, as Python's os.path.expandvars leaves it.
std::string expand_variables(const std::string &path,
                             const std::function<const char *(const char *)> &variable);

// The path as a configuration file means it: "~" expanded, and a relative path
// taken under the home folder, where a user's service runs, never under the
// current folder. Empty when the path is, or when it is relative and the home
// folder is not known.
std::string path_in_home(const std::string &path, const std::string &home);
