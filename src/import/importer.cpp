// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/importer.h"

#include "import/cards/card_reader.h"
#include "import/cards/charsets.h"
#include "import/sources/plain_list.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace {

const std::string program = "tarnel-import: ";

std::string counted(std::uint64_t count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// A name in double quotes, its first 60 characters and "…" when it is longer:
// a card may hold a name of many megabytes.
void append_quoted(std::string &messages, std::string_view text)
{
    constexpr std::size_t shown_characters = 60;
    std::size_t length = 0;
    for (std::size_t characters = 0; length < text.size(); ++length) {
        const bool starts_character = (static_cast<unsigned char>(text[length]) & 0xC0) != 0x80;
        if (starts_character && characters++ == shown_characters)
            break;
    }
    messages += '"';
    messages += text.substr(0, length);
    if (length < text.size())
        messages += "\u2026";
    messages += '"';
}

// Appends "tarnel-import: NAME:LINE: " piece by piece, as the messages below
// append theirs: a file of many cards makes many messages. A book has no
// lines: "tarnel-import: NAME: " for line 0.
void place(std::string &messages, const std::string &input_name, std::int64_t line)
{
    messages += program;
    messages += input_name;
    if (line > 0) {
        messages += ':';
        messages += std::to_string(line);
    }
    messages += ": ";
}

// A card's size as the card reader gives it in its messages.
std::string size_text(std::size_t bytes)
{
    constexpr std::size_t mebibyte = std::size_t(1) << 20;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB"
                                 : std::to_string(bytes) + " bytes";
}

// Text in memory given a piece at a time, as a file is: the line source then
// holds about a line of it, not a copy of all.
read_bytes bytes_of(std::string_view text)
{
    return [text](char *buffer, std::size_t size) mutable -> long {
        const std::size_t count = std::min(size, text.size());
        if (count == 0)
            return 0;  // an empty view may have no data at all
        std::memcpy(buffer, text.data(), count);
        text.remove_prefix(count);
        return static_cast<long>(count);
    };
}

// Where the reader's findings go: the run's lines and messages. A book has
// no lines, so its messages name none. `first_name`, when given, keeps the
// name of the first card reported.
struct findings_sink {
    import_run &run;
    const std::string &input_name;
    bool book = false;
    std::string *first_name = nullptr;

    std::int64_t line(std::int64_t number) const
    {
        return book ? 0 : number;
    }
    void name_seen(const std::string &name) const
    {
        if (first_name && first_name->empty())
            *first_name = name;
    }
};

// A name and its date, written as the run's encoding can hold the name; a
// name of which nothing can be written is a card skipped.
void add_birthday(import_run &run, const std::string &input_name, std::int64_t line, const std::string &name,
                  const calendar_date &date)
{
    fitted_name fitted = fit_name(name, run.encoding, run.romanize);
    if (fitted.bytes.empty()) {
        place(run.messages, input_name, line);
        run.messages += "skipped ";
        append_quoted(run.messages, name);
        run.messages += ": no character of the name can be written\n";
        ++run.skipped;
        return;
    }
    if (!fitted.changes.empty()) {
        place(run.messages, input_name, line);
        append_quoted(run.messages, name);
        run.messages += " written as ";
        append_quoted(run.messages,
                      run.encoding == name_encoding::latin1 ? latin1_to_utf8(fitted.bytes) : fitted.bytes);
        run.messages += ": ";
        for (std::size_t i = 0; i < fitted.changes.size(); ++i) {
            run.messages += i == 0 ? "" : "; ";
            run.messages += fitted.changes[i];
        }
        run.messages += '\n';
    }
    run.romanized += fitted.romanized;
    run.lines.push_back({std::move(fitted.bytes), date});
}

// The callbacks hold the sink alone, which fits in them without an allocation
// of their own: a book makes one reading per card.
vcard_reading reading_into(const findings_sink &sink)
{
    // The messages follow the file from top to bottom, as the cards come.
    vcard_reading reading;
    reading.today = sink.run.today;
    reading.card_limit = sink.run.card_limit;
    reading.skipped = [&sink](skipped_card &&card) {
        std::string &messages = sink.run.messages;
        sink.name_seen(card.name);
        place(messages, sink.input_name, sink.line(card.line));
        messages += "skipped ";
        if (card.unread || card.name.empty())
            messages += card.unread ? "a card" : "a card without a name";
        else
            append_quoted(messages, card.name);
        messages += ": ";
        messages += card.reason;
        messages += '\n';
        ++sink.run.skipped;
    };
    reading.noted = [&sink](std::int64_t line, std::string &&message) {
        place(sink.run.messages, sink.input_name, sink.line(line));
        sink.run.messages += message;
        sink.run.messages += '\n';
    };
    reading.found = [&sink](found_birthday &&birthday) {
        sink.name_seen(birthday.name);
        add_birthday(sink.run, sink.input_name, sink.line(birthday.name_line), birthday.name, birthday.date);
    };
    return reading;
}

// A named input without a vCard in it, read as the tile's plain list when it
// is one: a first reading decides, without a message, and a second adds its
// lines. False, with nothing added, when it is no such list.
bool import_plain_list(import_run &run, const std::string &input_name, const read_again &again)
{
    const read_bytes first = again();
    if (!first)
        return false;
    const plain_list_counts looked = read_plain_list(first, run.today);
    if (looked.error != 0) {
        input_failed(run, "cannot read " + input_name + ": " + std::strerror(looked.error));
        return true;
    }
    const read_bytes second = is_plain_list(looked) ? again() : read_bytes();
    if (!second)
        return false;

    const std::size_t lines_before = run.lines.size();
    const std::size_t messages_before = run.messages.size();
    const std::int64_t skipped_before = run.skipped;
    const std::int64_t romanized_before = run.romanized;
    const plain_list_counts read = read_plain_list(second, run.today, [&](plain_list_line &&line) {
        if (!line.why) {
            add_birthday(run, input_name, line.line, line.name, line.date);
            return;
        }
        // Told as a skipped card is, by the line the tile would reject.
        place(run.messages, input_name, line.line);
        run.messages += "skipped a line: ";
        run.messages += line.why;
        run.messages += '\n';
        ++run.skipped;
    });
    if (read.error != 0) {
        run.lines.resize(lines_before);
        run.messages.resize(messages_before);
        run.skipped = skipped_before;
        run.romanized = romanized_before;
        input_failed(run, "cannot read " + input_name + ": " + std::strerror(read.error));
        return true;
    }
    // Each line that is no comment stands for a card.
    run.cards += read.birthdays + read.rejected;
    return true;
}

// Adds the cards of one input as its lines come.
void import_lines(import_run &run, const std::string &input_name, line_source &source, bool in_folder,
                  const read_again &again)
{
    const std::size_t lines_before = run.lines.size();
    const std::size_t messages_before = run.messages.size();
    const std::int64_t skipped_before = run.skipped;
    const std::int64_t romanized_before = run.romanized;

    const findings_sink sink{run, input_name};
    const std::int64_t cards = read_vcards(source, reading_into(sink));

    if (const int error = source.read_error(); error != 0) {
        // What was found before the failure is no part of the import.
        run.lines.resize(lines_before);
        run.messages.resize(messages_before);
        run.skipped = skipped_before;
        run.romanized = romanized_before;
        if (in_folder)
            input_skipped(run, input_name + ": skipped, cannot read it: " + std::strerror(error));
        else
            input_failed(run, "cannot read " + input_name + ": " + std::strerror(error));
        return;
    }
    const std::string no_vcard = "not a vCard file (it has no BEGIN:VCARD line)";
    if (cards == 0 && !in_folder && again && import_plain_list(run, input_name, again))
        return;
    if (cards == 0 && !in_folder)
        input_failed(run, input_name + " is " + no_vcard);
    else if (cards == 0)
        input_skipped(run, input_name + ": skipped, it is " + (source.had_bytes() ? no_vcard : "empty"));
    else
        run.cards += cards;
}

}  // namespace

void import_vcard_input(import_run &run, const std::string &input_name, read_bytes read, bool in_folder,
                        const read_again &again)
{
    line_source source(std::move(read), run.card_limit);
    import_lines(run, input_name, source, in_folder, again);
}

void import_vcard_bytes(import_run &run, const std::string &input_name, std::string_view bytes)
{
    line_source source(bytes, run.card_limit);
    import_lines(run, input_name, source, false, [bytes] { return bytes_of(bytes); });
}

void import_book_card(import_run &run, const std::string &book_name, std::string_view card)
{
    if (card.size() > run.card_limit) {
        skip_large_book_card(run, book_name);
        return;
    }
    ++run.cards;
    const std::size_t lines_before = run.lines.size();
    const std::size_t messages_before = run.messages.size();
    const std::int64_t skipped_before = run.skipped;
    const std::int64_t romanized_before = run.romanized;

    // A card of a few kilobytes is copied whole into the line source, which
    // is fastest; a larger one is given a piece at a time, so that it is
    // never held twice.
    constexpr std::size_t copied_whole = std::size_t(1) << 20;
    std::optional<line_source> source;
    if (card.size() <= copied_whole)
        source.emplace(card, run.card_limit);
    else
        source.emplace(bytes_of(card), run.card_limit);
    std::string name;
    const findings_sink sink{run, book_name, true, &name};
    vcard_outline outline;
    const std::int64_t cards = read_vcards(*source, reading_into(sink), &outline);

    std::string problem;
    if (card.starts_with(' ') || card.starts_with('\t'))
        problem = "its row in the book begins with a blank, as if it went on from another";
    else if (cards == 0)
        problem = "its row in the book holds no vCard";
    else if (cards > 1)
        problem = "its row in the book holds " + std::to_string(cards) + " cards";
    else if (outline.open_at_end)
        problem = "the card has no END:VCARD line";
    else if (outline.text_outside)
        problem = "its row in the book holds more than the card";
    if (problem.empty())
        return;
    // What the reader made of the row is no part of the import: the row is
    // told of once, by the name it gives, if any.
    run.lines.resize(lines_before);
    run.messages.resize(messages_before);
    run.skipped = skipped_before;
    run.romanized = romanized_before;
    place(run.messages, book_name, 0);
    run.messages += "skipped ";
    if (name.empty())
        run.messages += "a card";
    else
        append_quoted(run.messages, name);
    run.messages += ": ";
    run.messages += problem;
    run.messages += '\n';
    ++run.skipped;
}

void skip_large_book_card(import_run &run, const std::string &book_name)
{
    ++run.cards;
    ++run.skipped;
    place(run.messages, book_name, 0);
    run.messages += "skipped a card: it is larger than " + size_text(run.card_limit) + "\n";
}

void input_failed(import_run &run, const std::string &message)
{
    run.messages += program + message + "\n";
    run.failed = true;
}

void input_skipped(import_run &run, const std::string &message)
{
    run.messages += program + message + "\n";
}

std::string summary_line(const import_run &run, std::size_t written)
{
    // Nothing written (a refused output, a failed input): no name was romanized into it.
    const bool romanized = run.romanized > 0 && written > 0;
    return program + counted(static_cast<std::uint64_t>(run.cards), "card") + " read, " +
           counted(written, "birthday") + " written, " +
           counted(static_cast<std::uint64_t>(run.skipped), "card") + " skipped" +
           (romanized ? ", " + counted(static_cast<std::uint64_t>(run.romanized), "name") + " romanized"
                      : "") +
           "\n";
}
