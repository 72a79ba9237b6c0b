// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the importer over all its inputs: the lines found so far, the
// counts for the summary, and the messages for standard error.
#pragma once

#include "import/cards/birth_date.h"
#include "import/cards/line_source.h"
#include "import/cards/romanize.h"
#include "import/output/plain_output.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct import_run {
    name_encoding encoding = name_encoding::latin1;
    calendar_date today;
    std::int64_t cards = 0;
    std::int64_t skipped = 0;
    std::int64_t romanized = 0;  // names written in Latin letters that the cards hold in others
    romanizer romanize;
    bool failed = false;                             // an input could not be read, or holds no card nor list
    std::size_t card_limit = std::size_t(64) << 20;  // a larger card is skipped unread
    std::vector<plain_line> lines;                   // in the order found, duplicates included
    std::string messages;                            // for standard error, each line "tarnel-import: ...\n"
};

// The bytes of an input once more from where they began; empty when they
// cannot be had again (a pipe).
using read_again = std::function<read_bytes()>;

// Adds the birthdays of one input, which messages name `input_name`, read as
// it comes. A named input without a BEGIN:VCARD line that `again` can give
// again is read as the tile's plain list when it is one (sources/plain_list.h):
// each line the tile would load is a birthday, each it would reject a card
// skipped. A named input that cannot be read or holds neither fails the run;
// a file found in a folder is then reported and passed over.
void import_vcard_input(import_run &run, const std::string &input_name, read_bytes read, bool in_folder,
                        const read_again &again = {});

// The same for a named input already in memory, a plain list included.
void import_vcard_bytes(import_run &run, const std::string &input_name, std::string_view bytes);

// One contact of an address book: the vCard of its row, read alone. A row
// that is not exactly one card is reported and skipped. Messages name the
// book and the contact, and no line.
void import_book_card(import_run &run, const std::string &book_name, std::string_view card);

// A contact whose row is larger than a card may be, skipped unread.
void skip_large_book_card(import_run &run, const std::string &book_name);

// An input that could not be read; the message names it.
void input_failed(import_run &run, const std::string &message);

// A file in a folder passed over; the message names it.
void input_skipped(import_run &run, const std::string &message);

// "tarnel-import: 9 cards read, 1 birthday written, 0 cards skipped\n", and
// before the newline ", 2 names romanized" when any of the names written were.
std::string summary_line(const import_run &run, std::size_t written);
