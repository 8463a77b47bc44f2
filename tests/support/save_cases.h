#pragma once

// The saves the crash tests and the save-call tests put through their paces:
// a new `.env`, one replaced through a temporary file, and one rewritten in
// place (it has another hard link) shrinking, growing, and growing on a full
// disk. Each saves NEW_URL and NEW_KEY; an old file's other lines stay.

#include <optional>
#include <ostream>
#include <string>

#include "support/dotenv_block.h"

namespace varnel::testing_support {

inline const std::string NEW_URL = "http://127.0.0.1:9/v1";
inline const std::string NEW_KEY = "sk-the-new-key";
inline const std::string OTHER_LINES = "OTHER=kept\n";

struct SaveCase {
    const char* name;
    std::optional<std::string> old_text; // none: there is no .env yet
    bool hard_link;                      // another link elsewhere: rewritten in place
    bool full_disk = false;              // no room to grow, nothing reserved ahead: the save fails

    // The saved block takes the old one's place; the other lines stay.
    [[nodiscard]] std::string new_text() const { return block(NEW_URL, NEW_KEY) + (old_text ? OTHER_LINES : ""); }
    // What a save that is not killed leaves.
    [[nodiscard]] std::optional<std::string> saved_text() const { return full_disk ? old_text : new_text(); }
    [[nodiscard]] bool through_a_temporary_file() const { return !hard_link; }
    // Whether `text` is the new text, which in place may be followed by the
    // line feeds that padded it to the old length: they read the same.
    [[nodiscard]] bool is_new(const std::optional<std::string>& text) const {
        const std::string new_one = new_text();
        if (!text || !text->starts_with(new_one)) return false;
        return hard_link ? text->find_first_not_of('\n', new_one.size()) == std::string::npos : *text == new_one;
    }
};

// Named in failures by its name.
inline void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

// Named so that they can name parameterised tests.
inline const SaveCase SAVE_CASES[] = {
    {"NewFile", std::nullopt, false},
    {"ThroughATemporaryFile", block("http://old.example/v1", "sk-the-old-key") + OTHER_LINES, false},
    {"InPlaceShrinking",
     block("http://a-much-longer-old-address.example/v1", "sk-a-much-longer-old-key-0123456789") + OTHER_LINES, true},
    {"InPlaceGrowing", block("http://o/", "k") + OTHER_LINES, true},
    {"InPlaceGrowingOnAFullDisk", block("http://o/", "k") + OTHER_LINES, true, true},
};

} // namespace varnel::testing_support
