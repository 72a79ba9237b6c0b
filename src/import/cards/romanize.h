// SPDX-License-Identifier: GPL-2.0-or-later
// Names in every script as the ISO 8859-1 that the tile's font shows. Each
// character that ISO 8859-1 has stays as written; each run of others is
// romanized by one of ICU's transforms and made plain ASCII, and what ICU
// leaves gets glibc's likeness ("€" as "EUR") or is left out. ICU stays behind
// this header.
#pragma once

#include "import/cards/charsets.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class romanizer {
public:
    // Russian BGN/PCGN for Cyrillic, Greek BGN/PCGN for Greek, Any-Latin for
    // every other script. ICU builds it at the first run that needs it.
    romanizer();
    // The ICU transform `id` in place of that choice; nothing when ICU knows
    // no such transform.
    static std::optional<romanizer> with_transform(const std::string &id);

    romanizer(romanizer &&) noexcept;
    romanizer &operator=(romanizer &&) noexcept;
    ~romanizer();

    // Well-formed UTF-8 as ISO 8859-1. Once the text holds more than `enough`
    // bytes past any blanks, controls and double quotes at its start, the rest
    // of the name is not converted: it would be cut off anyway.
    latin1_text to_latin1(std::string_view utf8, std::size_t enough);

private:
    struct transforms;
    std::string id;
    std::unique_ptr<transforms> icu;
    bool icu_failed = false;
    // Each distinct run once: ICU's transforms are slow per call.
    struct run_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view run) const
        {
            return std::hash<std::string_view>()(run);
        }
    };
    std::unordered_map<std::string, latin1_text, run_hash, std::equal_to<>> runs;

    const latin1_text &run_to_latin1(std::string_view run);
};
