// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/charsets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <map>

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// How many bytes at the start are ASCII, eight at a time where it can.
std::size_t ascii_prefix_length(std::string_view bytes)
{
    std::size_t length = 0;
    std::uint64_t word;
    while (bytes.size() - length >= sizeof word) {
        std::memcpy(&word, bytes.data() + length, sizeof word);
        if ((word & 0x8080808080808080u) != 0)
            break;
        length += sizeof word;
    }
    while (length < bytes.size() && static_cast<unsigned char>(bytes[length]) < 0x80)
        ++length;
    return length;
}

// Length of the well-formed UTF-8 character at the start, or 0.
std::size_t utf8_character_length(std::string_view s)
{
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// The bytes 0x80 to 0x9F; the five that Windows-1252 leaves unused keep their
// C1 control code points.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

class iconv_handle {
public:
    iconv_handle(const char *to, const char *from) : handle(iconv_open(to, from))
    {}
    ~iconv_handle()
    {
        if (valid())
            iconv_close(handle);
    }
    iconv_handle(const iconv_handle &) = delete;
    iconv_handle &operator=(const iconv_handle &) = delete;

    bool valid() const
    {
        return handle != reinterpret_cast<iconv_t>(-1);
    }
    iconv_t get() const
    {
        return handle;
    }

private:
    iconv_t handle;
};

// Runs the conversion over the whole input. At a byte sequence it cannot
// convert, `on_invalid` gets the rest of the input and returns how many bytes
// to skip after writing a stand-in to `out`, or 0 to give up.
template <typename Invalid>
bool run_iconv(iconv_t handle, std::string_view input, std::string &out, Invalid on_invalid)
{
    char *in = const_cast<char *>(input.data());
    std::size_t in_left = input.size();
    std::array<char, 1024> buffer;
    for (;;) {
        char *next = buffer.data();
        std::size_t room = buffer.size();
        const std::size_t done = in_left ? iconv(handle, &in, &in_left, &next, &room)
                                         : iconv(handle, nullptr, nullptr, &next, &room);
        out.append(buffer.data(), next);
        if (done != static_cast<std::size_t>(-1)) {
            if (in_left == 0 && next == buffer.data())
                return true;
            continue;
        }
        if (errno == E2BIG)
            continue;
        const std::size_t skip = on_invalid(std::string_view(in, in_left), out);
        if (skip == 0 || skip > in_left)
            return false;
        in += skip;
        in_left -= skip;
    }
}

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

// A converter from the named set, opened once per name: iconv_open searches
// gconv's modules on disk each time, and for a name it does not know finds
// nothing each time. The names come from the input, so the cache starts
// afresh when it has held many.
struct converter_cache {
    std::map<std::string, iconv_t, std::less<>> converters;

    ~converter_cache()
    {
        clear();
    }
    void clear()
    {
        for (const auto &[name, converter] : converters)
            if (converter != no_converter)
                iconv_close(converter);
        converters.clear();
    }
};

iconv_t converter_to_utf8(const std::string &charset)
{
    static converter_cache cache;
    if (const auto found = cache.converters.find(charset); found != cache.converters.end())
        return found->second;
    if (cache.converters.size() >= 32)
        cache.clear();
    return cache.converters.emplace(charset, iconv_open("UTF-8", charset.c_str())).first->second;
}

// Transliteration follows the locale of the calling thread; C.UTF-8 has the
// full tables, the plain C locale would give "?" for letters such as "Ł".
locale_t transliteration_locale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decode_quoted_printable(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Up to the next "=" at once.
        const std::size_t equals = std::min(value.find('=', i), value.size());
        out.append(value.substr(i, equals - i));
        i = equals;
        if (i == value.size())
            break;
        if (value[i] == '=' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
            hex_value(value[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(value[i + 1]) << 4 | hex_value(value[i + 2]));
            i += 2;
        } else if (value[i] != '=' || i + 1 < value.size()) {
            out += value[i];
        }  // a last "=" is a soft line break with nothing after it
    }
    return out;
}

std::optional<std::string> decode_base64(std::string_view value)
{
    std::string out;
    out.reserve(value.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;        // sextets in `bits`
    bool padded = false;  // an "=" was seen: only more of them, or blanks, may follow
    for (char c : value) {
        int sextet;
        if (c >= 'A' && c <= 'Z')
            sextet = c - 'A';
        else if (c >= 'a' && c <= 'z')
            sextet = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            sextet = c - '0' + 52;
        else if (c == '+')
            sextet = 62;
        else if (c == '/')
            sextet = 63;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else if (c == '=') {
            padded = true;
            continue;
        } else
            return std::nullopt;
        if (padded)
            return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(sextet);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8 & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 1)
        return std::nullopt;
    if (count == 2)
        out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2 & 0xFF);
    }
    return out;
}

bool is_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Runs of ASCII at once: most values are nothing else.
        bytes.remove_prefix(ascii_prefix_length(bytes));
        if (bytes.empty())
            break;
        const std::size_t length = utf8_character_length(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string windows_1252_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());  // short names stay in the string itself
    while (!bytes.empty()) {
        // A run of ASCII as it is, at once.
        const std::size_t ascii = ascii_prefix_length(bytes);
        out.append(bytes.substr(0, ascii));
        bytes.remove_prefix(ascii);
        if (bytes.empty())
            break;
        const auto c = static_cast<unsigned char>(bytes.front());
        append_utf8(out, c >= 0x80 && c <= 0x9F ? windows_1252_high[c - 0x80] : c);
        bytes.remove_prefix(1);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes)
        append_utf8(out, static_cast<unsigned char>(byte));
    return out;
}

std::optional<std::string> charset_to_utf8(std::string_view bytes, const std::string &charset)
{
    return convert_charset(bytes, charset).text;
}

charset_conversion convert_charset(std::string_view bytes, const std::string &charset)
{
    // Phones write CHARSET=UTF-8 on every value: no converter is needed for it.
    std::string upper;
    for (char c : charset)
        if (c != '-')
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "UTF8")
        return {is_utf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt};
    const iconv_t convert = converter_to_utf8(charset);
    if (convert == no_converter)
        return {};
    iconv(convert, nullptr, nullptr, nullptr, nullptr);  // a fresh start
    std::string out;
    if (!run_iconv(convert, bytes, out, [](std::string_view, std::string &) { return 0; }))
        return {};
    // glibc's UCS-4 decoder, for one, passes values above U+10FFFF.
    if (!is_utf8(out))
        return {std::nullopt, true};
    return {std::move(out)};
}

latin1_text utf8_to_latin1(std::string_view utf8)
{
    latin1_text result;
    const locale_t wanted = transliteration_locale();
    const locale_t previous = wanted ? uselocale(wanted) : static_cast<locale_t>(nullptr);
    // Opened once: opening it costs more than converting a name.
    static const iconv_handle convert("ISO-8859-1//TRANSLIT", "UTF-8");
    for (std::string_view rest = utf8; !rest.empty();) {
        const std::size_t length = std::max<std::size_t>(1, utf8_character_length(rest));
        const std::string_view character = rest.substr(0, length);
        rest.remove_prefix(length);
        const auto lead = static_cast<unsigned char>(character[0]);
        if (lead < 0x80) {
            result.bytes += character[0];
            continue;
        }
        if (length == 2 && lead <= 0xC3) {
            result.bytes += static_cast<char>((lead & 0x03) << 6 | (character[1] & 0x3F));
            continue;
        }
        // One character at a time: glibc writes "?" for one it has no likeness of.
        std::string likeness;
        if (convert.valid())
            iconv(convert.get(), nullptr, nullptr, nullptr, nullptr);
        if (!convert.valid() ||
            !run_iconv(convert.get(), character, likeness,
                       [](std::string_view, std::string &) { return 0; }) ||
            likeness == "?" || likeness.empty()) {
            result.lossy = true;
            continue;
        }
        result.bytes += likeness;
    }
    if (previous)
        uselocale(previous);
    return result;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit)
{
    std::size_t length = 0;
    while (length < text.size()) {
        const std::size_t next = std::max<std::size_t>(1, utf8_character_length(text.substr(length)));
        if (length + next > limit)
            break;
        length += next;
    }
    return length;
}
