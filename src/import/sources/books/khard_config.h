// SPDX-License-Identifier: GPL-2.0-or-later
// khard.conf, in ConfigObj's format: the `path` of each address book
//   [addressbooks]
//   [[family]]
//   path = ~/.contacts/family/
// Values may be quoted with ' or " and followed by a '#' comment.
#pragma once

#include "import/sources/books/named_paths.h"

#include <string_view>

configured_books read_khard_config(std::string_view text);
