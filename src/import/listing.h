// SPDX-License-Identifier: GPL-2.0-or-later
// -l: what a run would read, each address book and INPUT on a line of its own
// with tab-separated fields, for example
//   thunderbird<TAB>Family<TAB>/home/ada/.thunderbird/x.default/abook-1.sqlite<TAB>6 cards<TAB>5 birthdays
// where "birthdays" counts the lines it would give the data file.
#pragma once

#include "import/importer.h"
#include "import/sources/import_sources.h"

#include <string>

// The line for a source read into a run of its own; "cannot be read" in
// place of the counts when it failed. Control bytes in the name or the path
// (a tab would split a field) are shown escaped, as "\t".
std::string listing_line(const import_source &source, const import_run &run);

// Reads each source into a fresh run as `options` say (the romanizer lent to
// each in turn), writes its line to standard output and the run's reports to
// standard error. 0 when every one could be read.
int list_sources(const import_sources &sources, const import_options &options, romanizer &romanize);
