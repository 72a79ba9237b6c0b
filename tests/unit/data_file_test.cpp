// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture.h"
#include "plain_input.h"

#include "base/settings.h"
#include "data/birthday_list.h"
#include "data/data_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Runs load_data_file() against real files in a temporary folder and checks both what it prints
// and what ends up in the birthday list. SetUp empties the list, makes the folder and points
// settings.data_path at a file in it. A test then writes that file and calls load(), which catches
// both output streams. The list and the settings are global, so TearDown resets them along with
// removing the folder.
class data_file : public testing::Test {
protected:
    void SetUp() override
    {
        clear_birthdays();
        const char *base = std::getenv("TMPDIR");
        folder = std::string(base && *base ? base : "/tmp") + "/tarnel-unit-XXXXXX";
        // mkdtemp replaces the six X in place, so from here on folder holds the real name that
        // TearDown removes.
        ASSERT_NE(mkdtemp(folder.data()), nullptr) << std::strerror(errno);
        path = folder + "/data";
        // The size must be strictly less, so that the terminating NUL fits too: strcpy below does
        // not check.
        ASSERT_LT(path.size(), sizeof settings.data_path);
        std::strcpy(settings.data_path, path.c_str());
    }

    void TearDown() override
    {
        clear_birthdays();
        settings.data_path[0] = '\0';
        // The file goes first, because rmdir removes only an empty folder. If a test wrote no
        // file, unlink just fails.
        unlink(path.c_str());
        rmdir(folder.c_str());
    }

    void write_file(const std::string &text)
    {
        // Mode "wb" empties an existing file, so each case in a table replaces the text of the one
        // before.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        std::fclose(file);
    }

    struct load_result {
        std::string out, err;
    };

    load_result load()
    {
        load_result result;
        // The captures are nested so that one load fills both strings: the inner one takes
        // standard error while the outer one still holds standard output.
        result.out = capture_output(1, [&] { result.err = capture_output(2, [] { load_data_file(); }); });
        return result;
    }

    std::string folder, path;
};

// The same card and plain line behind different first lines: the vCard reader
// loads only Ann, silently; the plain reader only Bob, with a message for
// every line that is not a birthday line.
const std::string card = "FN:Ann\nBDAY:1980-05-09\nEND:VCARD\n09.05.1981 Bob\n";

TEST_F(data_file, chooses_the_reader_by_the_first_eleven_bytes)
{
    const std::string plain_messages = not_a_number(1) + not_a_number(2) + not_a_number(3) + not_a_number(4);
    struct {
        const char *what;
        std::string text;
        bool vcard;
        std::string messages;
    } cases[] = {
        {"BEGIN:VCARD at the first byte", "BEGIN:VCARD\n" + card, true, ""},
        {"whatever follows on the line does not matter", "BEGIN:VCARDS and more\n" + card, true, ""},
        {"a carriage return after it", "BEGIN:VCARD\r\n" + card, true, ""},
        {"lower case", "begin:vcard\n" + card, false, plain_messages},
        {"mixed case", "Begin:VCard\n" + card, false, plain_messages},
        {"a blank before it", " BEGIN:VCARD\n" + card, false, plain_messages},
        {"an empty first line", "\nBEGIN:VCARD\n" + card, false, plain_messages + not_a_number(5)},
        {"one byte short", "BEGIN:VCAR\n" + card, false, plain_messages},
        {"a byte order mark before it",
         "\xef\xbb\xbf"
         "BEGIN:VCARD\n" +
             card,
         false, plain_messages},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.text);
        const load_result result = load();
        // Either reader loads exactly one entry, so this line is the same for both; the messages
        // and the name tell which one ran.
        EXPECT_EQ(result.out, "Loaded 1 birthdays\n");
        EXPECT_EQ(result.err, c.messages);
        const std::vector<loaded_entry> expected{c.vcard ? loaded_entry{"Ann", 9, 5, 1980}
                                                         : loaded_entry{"Bob", 9, 5, 1981}};
        EXPECT_EQ(ring_contents(), expected);
    }
}

TEST_F(data_file, reads_a_plain_file_from_its_first_byte_and_replaces_the_list)
{
    // Both entries must be gone after the load, or they would show up in the comparison of the
    // whole list.
    insert_birthday("stale", 1, 1, 1970);
    insert_birthday("stale", 2, 1, 1970);
    // A first line longer than the eleven bytes looked at must still be read whole.
    write_file("09.05.1980 Ann Lee\n# comment\n10.05.1980 \"Bob\"\n11.05.1980 Cid\n");
    const load_result result = load();
    EXPECT_EQ(result.out, "Loaded 3 birthdays\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ring_contents(), (std::vector<loaded_entry>{
                                   {"Ann Lee", 9, 5, 1980}, {"Bob", 10, 5, 1980}, {"Cid", 11, 5, 1980}}));
}

TEST_F(data_file, counts_every_line_that_reached_the_list)
{
    write_file("09.05.1980 Ann\n09.05.1980 Ann\nx\n09.05.1980 Ann\n");
    const load_result result = load();
    EXPECT_EQ(result.out, "Loaded 3 birthdays\n");
    EXPECT_EQ(result.err, not_a_number(3));
    EXPECT_EQ(birthday_list.count, 3);
}

}  // namespace
