#pragma once

// Styled text for the widgets: a Span is a run of text in one style, a Line
// a row of spans. Text is borrowed, but for a std::string handed to a Line,
// which the line keeps; widgets read a span only as far as they can show it,
// so a huge text costs what a screenful does.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.h"

namespace varnel::tui {

// A run of text in one style. It borrows its text, which must outlive the
// frame it is drawn in; the widget that draws it reads only what it shows.
struct Span {
    std::string_view content;
    Style style;
};

// One line of styled text, made of spans. Text given as a std::string (a
// title put together for this frame) is kept by the line, on the heap, so
// its span stays valid when the line is copied or moved; any other text is
// borrowed.
class Line {
public:
    std::vector<Span> spans;

    Line() = default;
    Line(std::string_view text, Style style = {}) { append(text, style); } // NOLINT: implicit on purpose
    Line(const char* text, Style style = {}) { append(text, style); }      // NOLINT: implicit on purpose
    Line(std::string text, Style style = {}) { append(std::move(text), style); } // NOLINT: implicit on purpose

    Line& append(std::string_view text, Style style = {}) {
        spans.push_back({text, style});
        return *this;
    }
    Line& append(const char* text, Style style = {}) { return append(std::string_view(text), style); }
    Line& append(std::string text, Style style = {}) {
        kept_.push_back(std::make_shared<const std::string>(std::move(text)));
        return append(std::string_view(*kept_.back()), style);
    }

private:
    std::vector<std::shared_ptr<const std::string>> kept_;
};

} // namespace varnel::tui
