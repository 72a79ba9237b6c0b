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
