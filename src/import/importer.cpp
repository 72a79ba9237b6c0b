#include "import/importer.h"

#include "import/card_reader.h"
#include "import/charsets.h"

#include <algorithm>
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

}  // namespace

void import_vcard_bytes(import_run &run, const std::string &input_name, std::string_view bytes)
{
    const vcard_file file = read_vcard_file_bytes(bytes, run.today);
    if (file.cards == 0) {
        input_failed(run, input_name + " is not a vCard file (it has no BEGIN:VCARD line)");
        return;
    }
    run.cards += file.cards;
    // The messages follow the file from top to bottom.
    std::vector<std::pair<int, std::string>> messages;
    for (const skipped_card &card : file.skipped) {
        const std::string who = card.name.empty() ? "a card without a name" : quoted(card.name);
        messages.emplace_back(card.line,
                              place(input_name, card.line) + "skipped " + who + ": " + card.reason);
        ++run.skipped;
    }
    for (const found_birthday &birthday : file.birthdays) {
        fitted_name fitted = fit_name(birthday.name, run.encoding, run.romanize);
        if (fitted.bytes.empty()) {
            messages.emplace_back(birthday.name_line, place(input_name, birthday.name_line) + "skipped " +
                                                          quoted(birthday.name) +
                                                          ": no character of the name can be written");
            ++run.skipped;
            continue;
        }
        if (!fitted.changes.empty()) {
            const std::string shown =
                run.encoding == name_encoding::latin1 ? latin1_to_utf8(fitted.bytes) : fitted.bytes;
            std::string reasons;
            for (const std::string &change : fitted.changes)
                reasons += (reasons.empty() ? "" : "; ") + change;
            messages.emplace_back(birthday.name_line, place(input_name, birthday.name_line) +
                                                          quoted(birthday.name) + " written as " +
                                                          quoted(shown) + ": " + reasons);
        }
        run.romanized += fitted.romanized;
        run.lines.push_back({std::move(fitted.bytes), birthday.date});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[line, text] : messages)
        run.messages += text + "\n";
}

void input_failed(import_run &run, const std::string &message)
{
    run.messages += program + message + "\n";
    run.failed = true;
}

std::string summary_line(const import_run &run, std::size_t written)
{
    return program + counted(static_cast<std::size_t>(run.cards), "card") + " read, " +
           counted(written, "birthday") + " written, " +
           counted(static_cast<std::size_t>(run.skipped), "card") + " skipped" +
           (run.romanized ? ", " + counted(static_cast<std::size_t>(run.romanized), "name") + " romanized"
                          : "") +
           "\n";
}
