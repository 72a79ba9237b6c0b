// SPDX-License-Identifier: GPL-2.0-or-later
// The round trip for names in other scripts: tarnel-import writes them
// romanized with -o, and tarnel, on a private server, loads that file and
// tells each row's name in the message its click opens.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "import_support.h"
#include "whole/dock_session.h"

using namespace harness;

namespace {

// Eight cards go through the importer once, and the bytes it wrote are then given to a new tile on
// each of two days. The table drives every step: it supplies the cards, the expected data file and
// the message expected from each clicked row. Its order matters, because the expected file is
// built in table order and a row finds its entry by position.
struct named_birthday {
    std::string name;     // as the card holds it
    std::string bday;     // the card's BDAY
    std::string written;  // the name in the data file, ISO 8859-1
    std::string message;  // what its row's message says after the name
};

// Dates ascend and all lie in March; the first four entries are the next birthdays on March 4, the
// last four on March 15. The messages follow from those days: for 1970-03-10 seen on 2026-03-04,
// 10 - 4 gives 6 days and 2026 - 1970 gives 56.
const std::array<named_birthday, 8> birthdays = {{
    {"\u042E\u043B\u0438\u044F \u0429\u0443\u043A\u0438\u043D\u0430", "1970-03-10", "Yuliya Shchukina",
     "has a birthday in 6 days on March 10\nand will turn 56 then."},
    {"\u039C\u03B1\u03C1\u03AF\u03B1", "1980-03-11", "Maria",
     "has a birthday in 7 days on March 11\nand will turn 46 then."},
    {"\u5C71\u7530 \u592A\u90CE", "1990-03-12", "shan tian tai lang",
     "has a birthday in 8 days on March 12\nand will turn 36 then."},
    {"\uAE40\uBBFC\uC900", "2000-03-13", "gimminjun",
     "has a birthday in 9 days on March 13\nand will turn 26 then."},
    {"\u3084\u307E\u3060 \u305F\u308D\u3046", "1970-03-20", "yamada tarou",
     "has a birthday in 5 days on March 20\nand will turn 56 then."},
    {"\u0645\u062D\u0645\u062F \u0639\u0644\u064A", "1980-03-21", "mhmd 'ly",
     "has a birthday in 6 days on March 21\nand will turn 46 then."},
    {"\u0141ukasz Dvo\u0159\u00E1k", "1990-03-22", "Lukasz Dvor\xE1k",
     "has a birthday in 7 days on March 22\nand will turn 36 then."},
    {"\u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E43\u0E08\u0E14\u0E35", "2000-03-23", "smchay cidi",
     "has a birthday in 8 days on March 23\nand will turn 26 then."},
}};

TEST(romanized_tile, tarnel_shows_the_names_the_importer_romanized)
{
    temp_dir dir;
    std::string cards;
    for (const named_birthday &b : birthdays)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + b.name + "\r\nBDAY:" + b.bday + "\r\nEND:VCARD\r\n";
    const std::string input = dir.write_file("in/scripts.vcf", cards).string();
    const std::string output = dir.file("birthdays").string();

    program_options import(TARNEL_IMPORT_BINARY, {"-o", output, input}, dir.path());
    import.faketime = faketime_frozen_at("2026-03-04 12:00:00");
    const finished_run imported = run_to_end(import);
    ASSERT_EQ(imported.status, exited(0));
    EXPECT_EQ(imported.out, "");
    EXPECT_EQ(imported.err,
              "tarnel-import: 8 cards read, 8 birthdays written, 0 cards skipped, 8 names romanized\n");
    std::string expected_lines;
    for (const named_birthday &b : birthdays)
        expected_lines += std::to_string(std::stoi(b.bday.substr(8))) + ".3." + b.bday.substr(0, 4) + " " +
                          b.written + "\n";
    const std::string data = read_file(output);
    ASSERT_EQ(data, data_file(expected_lines));

    // Two days, each with four of them as the next birthdays.
    const std::array<const char *, 2> days = {"2026-03-04 10:00:00", "2026-03-15 10:00:00"};
    for (std::size_t day = 0; day < days.size(); ++day) {
        SCOPED_TRACE(days[day]);
        dock_session::session tile({days[day], data});
        ASSERT_TRUE(tile.program().wait_for_output(output_stream::standard_output, "Loaded 8 birthdays\n"))
            << tile.program().stderr_bytes();
        ASSERT_TRUE(tile.wait_for_font_rows(4));
        for (int row = 0; row < 4; ++row) {
            const named_birthday &b = birthdays[day * 4 + static_cast<std::size_t>(row)];
            EXPECT_EQ(tile.click_for_message(row),
                      (std::vector<std::string>{"-center", b.written + "\n" + b.message}))
                << "row " << row;
        }
        EXPECT_EQ(tile.program().stdout_bytes(), "Loaded 8 birthdays\n");
        EXPECT_EQ(tile.program().stderr_bytes(), "");
    }
}

}  // namespace
