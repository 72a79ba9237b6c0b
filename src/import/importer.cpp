#include "import/importer.h"

#include "import/card_reader.h"
#include "import/charsets.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const std::string program = "tarnel-import: ";

std::string counted(std::size_t count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string place(const std::string &input_name, int line)
{
    return program + input_name + ":" + std::to_string(line) + ": ";
}

// Adds the cards of one input as its lines come.
void import_lines(import_run &run, const std::string &input_name, line_source &source, bool in_folder)
{
    const std::size_t lines_before = run.lines.size();
    const std::size_t messages_before = run.messages.size();
    const int skipped_before = run.skipped;

    // The messages follow the file from top to bottom, as the cards come.
    vcard_reading reading;
    reading.today = run.today;
    reading.card_limit = run.card_limit;
    reading.skipped = [&](skipped_card &&card) {
        const std::string who = card.unread         ? "a card"
                                : card.name.empty() ? "a card without a name"
                                                    : quoted(card.name);
        run.messages += place(input_name, card.line) + "skipped " + who + ": " + card.reason + "\n";
        ++run.skipped;
    };
    reading.found = [&](found_birthday &&birthday) {
        fitted_name fitted = fit_name(birthday.name, run.encoding);
        if (fitted.bytes.empty()) {
            run.messages += place(input_name, birthday.name_line) + "skipped " + quoted(birthday.name) +
                            ": no character of the name can be written\n";
            ++run.skipped;
            return;
        }
        if (!fitted.changes.empty()) {
            const std::string shown =
                run.encoding == name_encoding::latin1 ? latin1_to_utf8(fitted.bytes) : fitted.bytes;
            std::string reasons;
            for (const std::string &change : fitted.changes)
                reasons += (reasons.empty() ? "" : "; ") + change;
            run.messages += place(input_name, birthday.name_line) + quoted(birthday.name) + " written as " +
                            quoted(shown) + ": " + reasons + "\n";
        }
        run.lines.push_back({std::move(fitted.bytes), birthday.date});
    };
    const int cards = read_vcards(source, reading);

    if (const int error = source.read_error(); error != 0) {
        // What was found before the failure is no part of the import.
        run.lines.resize(lines_before);
        run.messages.resize(messages_before);
        run.skipped = skipped_before;
        if (in_folder)
            input_skipped(run, input_name + ": skipped, cannot read it: " + std::strerror(error));
        else
            input_failed(run, "cannot read " + input_name + ": " + std::strerror(error));
        return;
    }
    const std::string no_vcard = "not a vCard file (it has no BEGIN:VCARD line)";
    if (cards == 0 && !in_folder)
        input_failed(run, input_name + " is " + no_vcard);
    else if (cards == 0)
        input_skipped(run, input_name + ": skipped, it is " + (source.had_bytes() ? no_vcard : "empty"));
    else
        run.cards += cards;
}

}  // namespace

void import_vcard_input(import_run &run, const std::string &input_name, read_bytes read, bool in_folder)
{
    line_source source(std::move(read), run.card_limit);
    import_lines(run, input_name, source, in_folder);
}

void import_vcard_bytes(import_run &run, const std::string &input_name, std::string_view bytes)
{
    line_source source(bytes, run.card_limit);
    import_lines(run, input_name, source, false);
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
    return program + counted(static_cast<std::size_t>(run.cards), "card") + " read, " +
           counted(written, "birthday") + " written, " +
           counted(static_cast<std::size_t>(run.skipped), "card") + " skipped\n";
}
