// Replacing a file so that a reader never finds it missing or half written.
#pragma once

#include <string>
#include <string_view>

// Writes the content to a temporary file in the same folder, flushes it to the
// disk and renames it over `path` (over the file a symbolic link points to).
// A new file gets the mode 0666 less the umask, a replaced one keeps its mode.
// Something that is not a regular file, a pipe or /dev/null, is written to as it is.
// Returns an empty string, or a message that names the file; on failure the
// temporary file is removed and `path` is as it was.
std::string replace_file(const std::string &path, std::string_view content);
