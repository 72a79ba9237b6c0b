/*
 * Turns vCard text into records of name, parameters and raw value. read_content_lines cuts the
 * text into physical lines and joins those that belong together in a growing_line, which finds the
 * colon on the way; parse_line then takes the joined line apart at that colon. Values keep their
 * escapes, so a caller splits with split_unescaped first and runs unescape_text on the pieces: the
 * other way round, an escaped separator would split the value.
 */
#include "import/content_line.h"

#include "import/text.h"

#include <cctype>
#include <cstddef>

namespace {

char upper(char c)
{
    // toupper is undefined for negative values other than EOF, which a plain char of a UTF-8 byte
    // may be.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upper_case(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = upper(c);
    return out;
}

// Splits at separators outside double quotes.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator)
{
    // The pieces are views into `text` and live no longer than it does. There is at least one,
    // empty for an empty text, so parse_line can take head[0] unchecked. After a quote that is
    // never closed, nothing more is split.
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string without_quotes(std::string_view value)
{
    value = trimmed(value);
    // A lone quote is both front and back; without the size test, size() - 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// vCard 2.1 writes some parameters by their value alone ("TEL;WORK", "FN;QUOTED-PRINTABLE").
vcard_parameter bare_parameter(std::string_view value)
{
    static constexpr std::string_view encodings[] = {"QUOTED-PRINTABLE", "BASE64", "8BIT", "7BIT", "B"};
    for (std::string_view encoding : encodings)
        if (equals_ignoring_case(value, encoding))
            return {"ENCODING", {std::string(value)}};
    // Whatever is no known encoding counts as a type: "TEL;WORK" reads like "TEL;TYPE=WORK".
    return {"TYPE", {std::string(value)}};
}

content_line parse_line(std::string_view text, std::size_t colon, int line_number)
{
    content_line line;
    line.line_number = line_number;
    line.value = std::string(text.substr(colon + 1));
    const std::vector<std::string_view> head = split_outside_quotes(text.substr(0, colon), ';');
    std::string_view name = trimmed(head[0]);
    // The group goes: "item1.EMAIL" becomes EMAIL.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    line.name = upper_case(name);
    for (std::size_t i = 1; i < head.size(); ++i) {
        const std::string_view parameter = head[i];
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            // Stray semicolons, as in "TEL;;WORK", add no parameter.
            if (!trimmed(parameter).empty())
                line.parameters.push_back(bare_parameter(trimmed(parameter)));
            continue;
        }
        // "TYPE=home,work" makes one entry with two values, "TYPE=home;TYPE=work" two entries with
        // one each.
        vcard_parameter entry{upper_case(trimmed(parameter.substr(0, equals))), {}};
        for (std::string_view value : split_outside_quotes(parameter.substr(equals + 1), ','))
            entry.values.push_back(without_quotes(value));
        line.parameters.push_back(std::move(entry));
    }
    return line;
}

// A logical line as it grows from physical lines, with the search for the
// colon that ends its name and parameters carried on where it stopped.
struct growing_line {
    std::string text;
    // Characters before this index have been looked at, and `quoted` is the state there. Once the
    // colon is found both stand still, so quotes in the value do not count.
    std::size_t scanned = 0;
    bool quoted = false;
    std::size_t colon = std::string::npos;

    void append(std::string_view more)
    {
        text += more;
        while (colon == std::string::npos && scanned < text.size()) {
            const char c = text[scanned];
            if (c == '"')
                quoted = !quoted;
            else if (c == ':' && !quoted)
                colon = scanned;
            ++scanned;
        }
    }
};

bool is_card_boundary(std::string_view line)
{
    // Keeps a value with a stray "=" at its end from swallowing the line that opens or closes a
    // card.
    return equals_ignoring_case(trimmed(line), "BEGIN:VCARD") ||
           equals_ignoring_case(trimmed(line), "END:VCARD");
}

// A quoted-printable value that ends in "=" goes on in the next physical line.
bool continues_quoted_printable(const growing_line &line)
{
    if (line.colon == std::string::npos || !line.text.ends_with('=') || line.text.size() == line.colon + 1)
        return false;
    const std::string_view head = std::string_view(line.text).substr(0, line.colon);
    for (std::string_view parameter : split_outside_quotes(head, ';')) {
        const auto equals = parameter.find('=');
        // Both "NOTE;QUOTED-PRINTABLE" and "NOTE;ENCODING=QUOTED-PRINTABLE" count; the parameter's
        // name is not looked at.
        const std::string_view value =
            equals == std::string_view::npos ? parameter : parameter.substr(equals + 1);
        for (std::string_view item : split_outside_quotes(value, ','))
            if (equals_ignoring_case(without_quotes(item), "QUOTED-PRINTABLE"))
                return true;
    }
    return false;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

std::vector<content_line> read_content_lines(std::string_view text)
{
    std::vector<std::string_view> physical;
    // Empty lines are kept, so that index plus one is the line number. A line feed at the very end
    // adds no further line.
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        physical.push_back(line);
        start = end + 1;
    }

    std::vector<content_line> lines;
    for (std::size_t i = 0; i < physical.size();) {
        const int line_number = static_cast<int>(i) + 1;
        growing_line line;
        line.append(physical[i++]);
        while (i < physical.size()) {
            const std::string_view next = physical[i];
            // Tested before folding: a blank that starts the next line of a quoted-printable value
            // belongs to the value, and unfolding would drop it.
            if (continues_quoted_printable(line) && !is_card_boundary(next)) {
                // The "=" only marks the break: "=C3=" and "=A9" join to "=C3=A9". It lies after
                // the colon, so the finished search is not disturbed.
                line.text.pop_back();
                line.append(next);
            } else if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
                // Just one blank marks the fold; a second one is part of the text.
                line.append(next.substr(1));
            } else {
                break;
            }
            ++i;
        }
        // A double quote that is never closed does not hide the colon.
        const std::size_t colon = line.colon != std::string::npos ? line.colon : line.text.find(':');
        if (colon != std::string::npos)
            lines.push_back(parse_line(line.text, colon, line_number));
    }
    return lines;
}

const vcard_parameter *find_parameter(const content_line &line, std::string_view name)
{
    // Compares exactly, as parse_line has put the names in upper case. The pointer leads into
    // `line` and is good only while its parameters stay as they are.
    for (const vcard_parameter &parameter : line.parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

bool has_parameter_value(const content_line &line, std::string_view name, std::string_view value)
{
    // Goes through all entries of that name, since find_parameter would stop at the first and miss
    // WORK in "TEL;TYPE=HOME;TYPE=WORK".
    for (const vcard_parameter &parameter : line.parameters)
        if (parameter.name == name)
            for (const std::string &item : parameter.values)
                if (equals_ignoring_case(item, value))
                    return true;
    return false;
}

std::vector<std::string> split_unescaped(std::string_view value, char separator)
{
    // Starts with one empty piece, so back() has something to add to and an empty value gives one
    // empty piece.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            // Taking the pair whole makes an escaped backslash before a separator leave that
            // separator in force.
            pieces.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == separator) {
            pieces.emplace_back();
        } else {
            pieces.back() += value[i];
        }
    }
    return pieces;
}

std::string unescape_text(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[i + 1];
        if (next == ',' || next == ';' || next == '\\')
            out += next;
        else if (next == 'n' || next == 'N')
            out += '\n';
        else
            out += value.substr(i, 2);
        // Steps over the escaped character, so that the second backslash of a pair does not start
        // an escape of its own: two backslashes and an n give a backslash and an n, not a line
        // feed.
        ++i;
    }
    return out;
}
