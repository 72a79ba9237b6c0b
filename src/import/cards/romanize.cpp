// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/cards/romanize.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <limits>
#include <utility>

namespace {

// Every Cyrillic run goes through the Russian table, the most common by far in
// address books; the Russian table leaves the letters of other Cyrillic
// alphabets ("Ї", "Ј"), and Any-Latin takes those, and every other script.
const char default_transform[] = "ru-ru_Latn/BGN; el-el_Latn/BGN; Any-Latin";
// After any transform: plain ASCII letters, tone marks and accents dropped, and
// the half rings and apostrophes of Arabic and Hebrew romanization ("ʿAli") as
// an ASCII apostrophe, which Latin-ASCII leaves to glibc, which has none.
const char ascii_rules[] = ":: Latin-ASCII;\n"
                           ":: NFD;\n"
                           ":: [:Nonspacing Mark:] Remove;\n"
                           ":: NFC;\n"
                           "[\\u02BB-\\u02BF \\u02C0 \\u02C1] > \\';\n";

// A longer run without a blank or a Latin-1 character is no name; it is
// romanized in pieces so that ICU's work stays in proportion to it.
constexpr int longest_run = 256;

std::unique_ptr<icu::Transliterator> make_transform(const std::string &id)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, where, status));
    if (U_FAILURE(status))
        made.reset();
    return made;
}

std::unique_ptr<icu::Transliterator> make_ascii_transform()
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createFromRules(
        "tarnel-ASCII", icu::UnicodeString::fromUTF8(ascii_rules), UTRANS_FORWARD, where, status));
    if (U_FAILURE(status))
        made.reset();
    return made;
}

// Blanks, controls and double quotes: the name's start loses them anyway.
bool droppable_at_start(char c)
{
    return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == 0x7F;
}

}  // namespace

struct romanizer::transforms {
    std::unique_ptr<icu::Transliterator> chosen;
    std::unique_ptr<icu::Transliterator> ascii;
};

romanizer::romanizer() : id(default_transform)
{}

std::optional<romanizer> romanizer::with_transform(const std::string &transform_id)
{
    romanizer made;
    made.id = transform_id;
    made.icu = std::make_unique<transforms>();
    made.icu->chosen = make_transform(transform_id);
    made.icu->ascii = make_ascii_transform();
    if (!made.icu->chosen || !made.icu->ascii)
        return std::nullopt;
    return made;
}

romanizer::romanizer(romanizer &&) noexcept = default;
romanizer &romanizer::operator=(romanizer &&) noexcept = default;
romanizer::~romanizer() = default;

const latin1_text &romanizer::run_to_latin1(std::string_view run)
{
    if (const auto found = runs.find(run); found != runs.end())
        return found->second;
    const std::string key(run);

    if (!icu && !icu_failed) {
        icu = std::make_unique<transforms>();
        icu->chosen = make_transform(id);
        icu->ascii = make_ascii_transform();
        icu_failed = !icu->chosen || !icu->ascii;
    }
    std::string romanized;
    if (icu_failed) {
        romanized = key;  // no ICU data: glibc's likeness alone
    } else {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(run);
        icu->chosen->transliterate(text);
        icu->ascii->transliterate(text);
        text.toUTF8String(romanized);
    }
    latin1_text converted = utf8_to_latin1(romanized);
    converted.romanized = !converted.bytes.empty();
    // Memory stays bounded however many distinct names a run reads.
    if (runs.size() >= 50000)
        runs.clear();
    return runs.emplace(key, std::move(converted)).first->second;
}

latin1_text romanizer::to_latin1(std::string_view utf8, std::size_t enough)
{
    latin1_text result;
    // ICU counts in 32 bits; no card holds a name of 2 GiB.
    utf8 = utf8.substr(0, std::numeric_limits<int32_t>::max());
    auto is_latin1 = [](std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) > 0xC3)
                return false;
        return true;
    };
    // A character written in parts ("e" and a combining diaeresis) may be one
    // that ISO 8859-1 has ("ë").
    std::string composed;
    if (!is_latin1(utf8)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status) &&
            !nfc->isNormalizedUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                                   status)) {
            status = U_ZERO_ERROR;
            const icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status);
            if (U_SUCCESS(status)) {
                text.toUTF8String(composed);
                utf8 = composed;
            }
        }
    }

    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    std::size_t kept_from = 0;  // the start of what the name keeps
    for (int32_t i = 0; i < length;) {
        while (kept_from < result.bytes.size() && droppable_at_start(result.bytes[kept_from]))
            ++kept_from;
        if (result.bytes.size() - kept_from > enough)
            break;
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && c <= 0xFF) {
            result.bytes += static_cast<char>(c);
            continue;
        }
        // The run of characters outside ISO 8859-1 (or broken bytes) from here.
        int32_t end = i;
        for (int count = 1; end < length && count < longest_run; ++count) {
            int32_t next = end;
            U8_NEXT(bytes, next, length, c);
            if (c >= 0 && c <= 0xFF)
                break;
            end = next;
        }
        i = end;
        const latin1_text &run = run_to_latin1(utf8.substr(start, end - start));
        result.bytes += run.bytes;
        result.lossy = result.lossy || run.lossy;
        result.romanized = result.romanized || run.romanized;
    }
    return result;
}
