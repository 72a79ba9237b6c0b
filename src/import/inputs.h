// The files an INPUT names: standard input for "-", the ".vcf" files of a
// folder and its subfolders in name order, or the file itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

using use_input = std::function<void(const std::string &name, std::string_view bytes)>;
using report_failure = std::function<void(const std::string &message)>;

// Calls `use` for every file read, with the name messages give it, and `fail`
// for every one that cannot be read, with a message that names it.
void read_input(const std::string &argument, const use_input &use, const report_failure &fail);
