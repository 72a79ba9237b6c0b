// SPDX-License-Identifier: GPL-2.0-or-later
// vdirsyncer's config: the `path` of each storage that keeps vCard files in
// folders, one subfolder per collection:
//   [storage contacts_local]
//   type = "filesystem"
//   path = "~/.contacts/"
//   fileext = ".vcf"
// Python's configparser format (indented lines continue a value) with JSON
// values.
#pragma once

#include "import/sources/books/named_paths.h"

#include <string_view>

configured_books read_vdirsyncer_config(std::string_view text);
