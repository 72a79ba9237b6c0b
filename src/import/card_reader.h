// The cards of a vCard file and their birthdays: the name from FN (or N when FN
// gives none) and one date from the card's BDAY properties.
#pragma once

#include "import/birth_date.h"

#include <string>
#include <string_view>
#include <vector>

struct found_birthday {
    std::string name;   // UTF-8 on one line, without outer blanks; never empty
    int name_line = 0;  // the line of the FN or N it came from
    calendar_date date;
};

// A card that holds a birthday that cannot be written.
struct skipped_card {
    int line = 0;        // the line of its (first) BDAY
    std::string name;    // UTF-8; empty when the card has none
    std::string reason;  // for example: the birthday "--0203" has no year
};

struct vcard_file {
    int cards = 0;  // 0: no BEGIN:VCARD line, so no vCard file at all
    std::vector<found_birthday> birthdays;
    std::vector<skipped_card> skipped;
};

// Reads a whole file as it was stored (any byte order mark or UTF-16 included).
// A date after `today` is skipped.
vcard_file read_vcard_file_bytes(std::string_view bytes, const calendar_date &today);
