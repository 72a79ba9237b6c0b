// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/content_line.h"

#include "import/text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upper_case(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = upper(c);
    return out;
}

// Calls `visit` on each piece between separators outside double quotes, until
// it returns true; says whether it did.
template <typename Visit>
bool any_piece(std::string_view text, char separator, Visit visit)
{
    // From one quote or separator to the next with find (memchr), each quote
    // looked for once: a line may hold a great many pieces or quotes.
    bool quoted = false;
    std::size_t start = 0;
    std::size_t i = 0;
    std::size_t quote = text.find('"');
    while (i < text.size()) {
        if (quote != std::string_view::npos && quote < i)
            quote = text.find('"', i);
        const std::size_t end = quoted ? std::string_view::npos : text.substr(0, quote).find(separator, i);
        if (end != std::string_view::npos) {
            if (visit(text.substr(start, end - start)))
                return true;
            start = i = end + 1;
            continue;
        }
        if (quote == std::string_view::npos)
            break;
        quoted = !quoted;
        i = quote + 1;
    }
    return visit(text.substr(start));
}

std::string_view without_quotes(std::string_view value)
{
    value = trimmed(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// The name and the value of a "NAME=value" parameter; the name is empty for a bare one.
std::pair<std::string_view, std::string_view> parameter_parts(std::string_view parameter)
{
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos)
        return {{}, parameter};
    return {parameter.substr(0, equals), parameter.substr(equals + 1)};
}

// vCard 2.1 writes some parameters by their value alone ("TEL;WORK", "FN;QUOTED-PRINTABLE").
vcard_parameter bare_parameter(std::string_view value)
{
    static constexpr std::string_view encodings[] = {"QUOTED-PRINTABLE", "BASE64", "8BIT", "7BIT", "B"};
    for (std::string_view encoding : encodings)
        if (equals_ignoring_case(value, encoding))
            return {"ENCODING", {std::string(value)}};
    return {"TYPE", {std::string(value)}};
}

void add_parameter(content_line &line, std::string_view parameter)
{
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) {
        if (!trimmed(parameter).empty())
            line.parameters.push_back(bare_parameter(trimmed(parameter)));
        return;
    }
    vcard_parameter entry{upper_case(trimmed(parameter.substr(0, equals))), {}};
    any_piece(parameter.substr(equals + 1), ',', [&](std::string_view value) {
        entry.values.emplace_back(without_quotes(value));
        return false;
    });
    line.parameters.push_back(std::move(entry));
}

// Without a vector of the pieces first: FN, N and BDAY of every card come here.
content_line parse_line(std::string_view text, std::size_t colon, std::int64_t line_number)
{
    content_line line;
    line.line_number = line_number;
    line.value = std::string(text.substr(colon + 1));
    const std::string_view head = text.substr(0, colon);
    if (const auto pieces = std::count(head.begin(), head.end(), ';'); pieces > 0)
        line.parameters.reserve(static_cast<std::size_t>(pieces));  // room at once, not doubled into
    bool first = true;
    any_piece(head, ';', [&](std::string_view parameter) {
        if (std::exchange(first, false)) {
            std::string_view name = trimmed(parameter);
            if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
                name.remove_prefix(dot + 1);
            line.name = upper_case(name);
            return false;
        }
        add_parameter(line, parameter);
        return false;
    });
    return line;
}

bool is_card_boundary(std::string_view line)
{
    return equals_ignoring_case(trimmed(line), "BEGIN:VCARD") ||
           equals_ignoring_case(trimmed(line), "END:VCARD");
}

// The search for the colon that ends a line's name and parameters, carried on
// where it stopped as the line grows.
struct colon_search {
    std::size_t scanned = 0;
    bool quoted = false;
    std::size_t colon = std::string::npos;  // outside double quotes

    // With memchr from one quote to the next, and each colon looked for once:
    // a line without a colon can be long.
    void go_on(std::string_view text)
    {
        while (colon == std::string::npos && scanned < text.size()) {
            const std::size_t quote = text.find('"', scanned);
            const std::size_t candidate = quoted ? std::string_view::npos : colon_from(text, scanned);
            if (candidate != std::string_view::npos && candidate < quote) {
                colon = candidate;
                return;
            }
            if (quote == std::string_view::npos) {
                scanned = text.size();
                return;
            }
            quoted = !quoted;
            scanned = quote + 1;
        }
    }

private:
    std::size_t next_colon = std::string::npos;  // the first colon at or after the last search's start
    std::size_t searched = 0;                    // no colon before this one but next_colon

    std::size_t colon_from(std::string_view text, std::size_t from)
    {
        if (next_colon != std::string::npos && next_colon >= from)
            return next_colon;
        next_colon = text.find(':', std::max(from, searched));
        searched = next_colon == std::string::npos ? text.size() : next_colon + 1;
        return next_colon;
    }
};

// A quoted-printable value that ends in "=" goes on in the next physical line.
// Any parameter value QUOTED-PRINTABLE counts, as do bare ones.
bool continues_quoted_printable(std::string_view text, std::size_t colon)
{
    if (colon == std::string_view::npos || !text.ends_with('=') || colon + 1 == text.size())
        return false;
    return any_piece(text.substr(0, colon), ';', [](std::string_view parameter) {
        return any_piece(parameter_parts(parameter).second, ',', [](std::string_view item) {
            return equals_ignoring_case(without_quotes(item), "QUOTED-PRINTABLE");
        });
    });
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

logical_line_reader::logical_line_reader(line_source &lines, std::size_t line_limit)
    : source(lines), limit(line_limit)
{
    advance();
}

bool logical_line_reader::advance()
{
    physical_line line;
    have_ahead = source.next(line);
    if (have_ahead) {
        ++line_number;
        ahead.assign(line.text);
        ahead_too_long = line.too_long;
    }
    return have_ahead;
}

bool logical_line_reader::next(logical_line &line)
{
    if (!have_ahead)
        return false;
    line.line_number = line_number;
    line.text.swap(ahead);
    line.too_long = ahead_too_long;
    line.colon = std::string::npos;
    if (line.too_long) {
        // Nothing of it is kept, so it can neither be continued nor be a continuation.
        advance();
        return true;
    }
    colon_search search;
    search.go_on(line.text);
    // Whether the parameters say quoted-printable, told once the colon is found:
    // they do not change after it, however many lines follow.
    int quoted_printable = -1;
    auto continues = [&] {
        if (search.colon == std::string::npos || !line.text.ends_with('=') ||
            search.colon + 1 == line.text.size())
            return false;
        if (quoted_printable < 0)
            quoted_printable = continues_quoted_printable(line.text, search.colon);
        return quoted_printable == 1;
    };
    // Appends a continuation; a line that grows too long keeps nothing.
    auto append = [&](std::string_view more) {
        if (line.too_long)
            return;
        if (line.text.size() + more.size() > limit) {
            line.too_long = true;
            std::string().swap(line.text);
            return;
        }
        line.text += more;
        search.go_on(line.text);
    };
    while (advance() && !ahead_too_long) {
        if (!line.too_long && continues() && !is_card_boundary(ahead)) {
            line.text.pop_back();
            append(ahead);
        } else if (!ahead.empty() && (ahead[0] == ' ' || ahead[0] == '\t')) {
            append(std::string_view(ahead).substr(1));
        } else {
            break;
        }
    }
    // A double quote that is never closed does not hide the colon.
    if (!line.too_long)
        line.colon = search.colon != std::string::npos ? search.colon : line.text.find(':');
    return true;
}

std::string_view line_name(const logical_line &line)
{
    // With memchr from one quote to the next, not a loop of our own: every
    // line comes here.
    const std::string_view head = std::string_view(line.text).substr(0, line.colon);
    std::size_t end = 0;  // of the first piece: its first semicolon outside double quotes
    for (bool quoted = false;;) {
        const std::size_t quote = head.find('"', end);
        const std::size_t semicolon = quoted ? std::string_view::npos : head.substr(0, quote).find(';', end);
        if (semicolon != std::string_view::npos) {
            end = semicolon;
            break;
        }
        if (quote == std::string_view::npos) {
            end = head.size();
            break;
        }
        quoted = !quoted;
        end = quote + 1;
    }
    const void *dot = end ? memrchr(head.data(), '.', end) : nullptr;
    const std::size_t after_dot =
        dot ? static_cast<std::size_t>(static_cast<const char *>(dot) - head.data()) + 1 : 0;
    std::size_t start = 0;
    while (start < end && (head[start] == ' ' || head[start] == '\t'))
        ++start;
    while (end > start && (head[end - 1] == ' ' || head[end - 1] == '\t'))
        --end;
    // Without its group; a dot among the outer blanks counts as the name's own.
    return head.substr(std::clamp(after_dot, start, end), end - std::clamp(after_dot, start, end));
}

content_line parse_content_line(const logical_line &line)
{
    return parse_line(line.text, line.colon, line.line_number);
}

value_form read_value_form(const logical_line &line)
{
    value_form form;
    if (std::string_view(line.text).substr(0, line.colon).find(';') == std::string_view::npos)
        return form;  // no parameters at all, as most lines
    auto note_encoding = [&](std::string_view value) {
        form.quoted_printable = form.quoted_printable || equals_ignoring_case(value, "QUOTED-PRINTABLE");
        form.base64 =
            form.base64 || equals_ignoring_case(value, "B") || equals_ignoring_case(value, "BASE64");
    };
    // The first value of a parameter, quotes removed.
    auto first_value = [](std::string_view value) {
        std::string_view first;
        any_piece(value, ',', [&](std::string_view item) {
            first = without_quotes(item);
            return true;
        });
        return std::string(first);
    };
    bool first = true;
    any_piece(std::string_view(line.text).substr(0, line.colon), ';', [&](std::string_view parameter) {
        if (std::exchange(first, false))
            return false;  // the name
        const auto [name, value] = parameter_parts(parameter);
        if (name.data() == nullptr) {
            // A bare value other than an encoding is a TYPE.
            note_encoding(trimmed(value));
        } else if (equals_ignoring_case(trimmed(name), "CHARSET")) {
            if (!std::exchange(form.charset, true))
                form.charset_name = first_value(value);
        } else if (equals_ignoring_case(trimmed(name), "ENCODING")) {
            any_piece(value, ',', [&](std::string_view item) {
                note_encoding(without_quotes(item));
                return false;
            });
        } else if (equals_ignoring_case(trimmed(name), "VALUE")) {
            any_piece(value, ',', [&](std::string_view item) {
                form.text = form.text || equals_ignoring_case(without_quotes(item), "text");
                return false;
            });
        } else if (equals_ignoring_case(trimmed(name), "X-APPLE-OMIT-YEAR")) {
            if (!std::exchange(form.omit_year, true))
                form.omit_year_value = first_value(value);
        }
        return false;
    });
    return form;
}

const vcard_parameter *find_parameter(const content_line &line, std::string_view name)
{
    for (const vcard_parameter &parameter : line.parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

bool has_parameter_value(const content_line &line, std::string_view name, std::string_view value)
{
    for (const vcard_parameter &parameter : line.parameters)
        if (parameter.name == name)
            for (const std::string &item : parameter.values)
                if (equals_ignoring_case(item, value))
                    return true;
    return false;
}

std::vector<std::string> split_unescaped(std::string_view value, char separator)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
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
    std::size_t i = 0;
    while (i < value.size()) {
        // Up to the next backslash at once.
        const std::size_t backslash = std::min(value.find('\\', i), value.size());
        out.append(value.substr(i, backslash - i));
        if (backslash + 1 >= value.size()) {
            if (backslash < value.size())
                out += value[backslash];
            break;
        }
        const char next = value[backslash + 1];
        if (next == ',' || next == ';' || next == '\\')
            out += next;
        else if (next == 'n' || next == 'N')
            out += '\n';
        else
            out += value.substr(backslash, 2);
        i = backslash + 2;
    }
    return out;
}
