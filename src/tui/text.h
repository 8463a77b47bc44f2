#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tui/style.h"

namespace varnel::tui {

// A run of text in one style.
struct Span {
    std::string content;
    Style style;
};

// One line of styled text, made of spans.
struct Line {
    std::vector<Span> spans;

    Line() = default;
    Line(std::string text, Style style = {}) { spans.push_back({std::move(text), style}); } // NOLINT: implicit on purpose
    Line(const char* text, Style style = {}) : Line(std::string(text), style) {}             // NOLINT: implicit on purpose
};

} // namespace varnel::tui
