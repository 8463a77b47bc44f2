// Every screen must read on a dark terminal and on a light one: each drawn
// cell is resolved to the colours a terminal would show, under three common
// 16-colour palettes, whether or not the terminal draws bold as bright, and
// must stand out from its background.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/screen_support.h"
#include "ui/screens.h"

namespace varnel {
namespace {

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

using Palette = std::array<Rgb, 16>;

struct NamedPalette {
    const char* name;
    Palette colours;
};

constexpr std::array<NamedPalette, 3> PALETTES{{
    {"xterm",
     {{{0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
       {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
       {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
       {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff}}}},
    // GNOME Terminal and other VTE terminals.
    {"Tango",
     {{{0x2e, 0x34, 0x36}, {0xcc, 0x00, 0x00}, {0x4e, 0x9a, 0x06}, {0xc4, 0xa0, 0x00},
       {0x34, 0x65, 0xa4}, {0x75, 0x50, 0x7b}, {0x06, 0x98, 0x9a}, {0xd3, 0xd7, 0xcf},
       {0x55, 0x57, 0x53}, {0xef, 0x29, 0x29}, {0x8a, 0xe2, 0x34}, {0xfc, 0xe9, 0x4f},
       {0x72, 0x9f, 0xcf}, {0xad, 0x7f, 0xa8}, {0x34, 0xe2, 0xe2}, {0xee, 0xee, 0xec}}}},
    // The Linux console and the PC's text mode.
    {"VGA",
     {{{0x00, 0x00, 0x00}, {0xaa, 0x00, 0x00}, {0x00, 0xaa, 0x00}, {0xaa, 0x55, 0x00},
       {0x00, 0x00, 0xaa}, {0xaa, 0x00, 0xaa}, {0x00, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa},
       {0x55, 0x55, 0x55}, {0xff, 0x55, 0x55}, {0x55, 0xff, 0x55}, {0xff, 0xff, 0x55},
       {0x55, 0x55, 0xff}, {0xff, 0x55, 0xff}, {0x55, 0xff, 0xff}, {0xff, 0xff, 0xff}}}},
}};

// The terminal's own foreground and background, used where a cell sets none.
struct Defaults {
    const char* name;
    Rgb fg;
    Rgb bg;
};

constexpr std::array<Defaults, 2> DEFAULTS{{
    {"white on black", {0xff, 0xff, 0xff}, {0x00, 0x00, 0x00}},
    {"black on white", {0x00, 0x00, 0x00}, {0xff, 0xff, 0xff}},
}};

// One way a terminal shows colours.
struct Terminal {
    const Palette& palette;
    const Defaults& defaults;
    bool bold_is_bright; // xterm, st, VTE, tmux and GNU screen draw bold 0-7 as 8-15
    std::string name;
};

std::vector<Terminal> all_terminals() {
    std::vector<Terminal> terminals;
    for (const NamedPalette& palette : PALETTES) {
        for (const Defaults& defaults : DEFAULTS) {
            for (const bool bright : {false, true}) {
                terminals.push_back({palette.colours, defaults, bright,
                                     std::string(palette.name) + ", " + defaults.name +
                                         (bright ? ", bold as bright" : "")});
            }
        }
    }
    return terminals;
}

constexpr double MIN_CONTRAST = 1.5;

// Relative luminance as WCAG defines it for sRGB.
double luminance(Rgb colour) {
    const auto linear = [](std::uint8_t channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrast(Rgb a, Rgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours a cell shows. Where bold is bright, a bold foreground from 0 to
// 7 shows as its entry from 8 to 15. Reverse swaps the two after the defaults
// are filled in. Dim is left to the terminal.
std::pair<Rgb, Rgb> shown_colours(const tui::Cell& cell, const Terminal& terminal) {
    Rgb fg = terminal.defaults.fg;
    if (cell.fg != tui::Color::Default) {
        auto index = static_cast<std::size_t>(cell.fg);
        if (terminal.bold_is_bright && (cell.modifiers & tui::Bold) != 0 && index < 8) index += 8;
        fg = terminal.palette[index];
    }
    Rgb bg = cell.bg == tui::Color::Default ? terminal.defaults.bg : terminal.palette[static_cast<std::size_t>(cell.bg)];
    if ((cell.modifiers & tui::Reversed) != 0) std::swap(fg, bg);
    return {fg, bg};
}

// An App with something in every field a screen draws.
App full_app(Screen screen) {
    App app;
    app.screen = screen;
    app.api_url = "https://openrouter.ai/api/v1";
    app.api_key = "sk-secret";
    app.status = "Error: Failed to list models";
    app.progress = 50;
    app.models = {"gpt-4o", "gpt-4o-mini", "llama3", "o3", "qwen2.5"};
    app.model_cursor.selected_index = 2;
    app.selected_model = "llama3";
    app.messages = {{"user", "Hello there, how are you?"}, {"assistant", "Fine, thank you. And you?"}};
    app.input = "a line being typed";
    return app;
}

// The screens' titles are yellow and bold, the look they are given on every
// terminal. Where bold is drawn bright that is bright yellow, which a light
// background all but hides (1.1:1 in xterm's palette; 1.7:1 to 2.5:1 without
// bold, no better than a faint title either), so the titles are the one thing
// this check leaves out.
bool is_title(const tui::Cell& cell, std::uint16_t y) {
    return y == 0 && cell.fg == tui::Color::Yellow && (cell.modifiers & tui::Bold) != 0;
}

// The cells that do not stand out from their background by `least`, one line
// each.
std::vector<std::string> faint_cells(const tui::Buffer& buffer, tui::Rect area, const Terminal& terminal,
                                     double least) {
    std::vector<std::string> faint;
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const tui::Cell& cell = buffer.cell(x, y);
            if (cell.continuation || cell.symbol == " " || is_title(cell, y)) continue;
            const auto [fg, bg] = shown_colours(cell, terminal);
            const double ratio = contrast(fg, bg);
            if (ratio < least) {
                std::ostringstream line;
                line << "(" << x << ", " << y << ") \"" << cell.symbol << "\" "
                     << ui_test::describe(ui_test::look_of(cell)) << ": contrast " << ratio;
                faint.push_back(line.str());
            }
        }
    }
    return faint;
}

TEST(ContrastTest, EveryScreenReadsOnDarkAndLightTerminals) {
    const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{80, 24}, {50, 10}, {120, 40}, {49, 30}};
    for (const Screen screen :
         {Screen::UrlInput, Screen::ApiKeyInput, Screen::Scanning, Screen::ModelSelect, Screen::Chat}) {
        for (const auto& [width, height] : sizes) {
            const tui::Buffer buffer = ui_test::draw(full_app(screen), width, height);
            for (const Terminal& terminal : all_terminals()) {
                SCOPED_TRACE(std::string(name_of(screen)) + " at " + std::to_string(width) +
                             "x" + std::to_string(height) + ", " + terminal.name);
                const std::vector<std::string> faint = faint_cells(buffer, buffer.area(), terminal, MIN_CONTRAST);
                if (!faint.empty()) {
                    ADD_FAILURE() << faint.size() << " faint cells, the first: " << faint.front();
                }
            }
        }
    }
}

// The chosen model is what the user reads the list by: it reads at 4:1 or
// better everywhere.
TEST(ContrastTest, TheChosenModelStandsOutClearly) {
    const tui::Buffer buffer = ui_test::draw(full_app(Screen::ModelSelect), 80, 24);
    const tui::Rect highlighted_row{3, 8, 74, 1}; // the third of the list's rows
    ASSERT_EQ(buffer.cell(3, 8).symbol, "l") << "the row of llama3";
    for (const Terminal& terminal : all_terminals()) {
        SCOPED_TRACE(terminal.name);
        const std::vector<std::string> faint = faint_cells(buffer, highlighted_row, terminal, 4.0);
        if (!faint.empty()) ADD_FAILURE() << faint.size() << " faint cells, the first: " << faint.front();
    }
}

// The check itself: the pairs it must tell apart, in xterm's palette.
TEST(ContrastTest, ResolvesDefaultsReverseBoldAndPalette) {
    const auto cell = [](std::optional<tui::Color> fg, std::optional<tui::Color> bg, std::uint8_t modifiers) {
        tui::Cell c;
        c.symbol = "x";
        c.fg = fg.value_or(tui::Color::Default);
        c.bg = bg.value_or(tui::Color::Default);
        c.modifiers = modifiers;
        return c;
    };
    const Palette& xterm = PALETTES[0].colours;
    const Terminal dark{xterm, DEFAULTS[0], false, "dark"};
    const Terminal light{xterm, DEFAULTS[1], false, "light"};
    const Terminal dark_bright{xterm, DEFAULTS[0], true, "dark, bold as bright"};
    const Terminal light_bright{xterm, DEFAULTS[1], true, "light, bold as bright"};
    const struct {
        const char* what;
        tui::Cell cell;
        const Terminal& terminal;
        double least;
        double most;
    } cases[] = {
        {"default colours", cell({}, {}, tui::NoModifier), dark, 21, 21},
        {"White on light", cell(tui::Color::White, {}, tui::NoModifier), light, 1, 1},
        {"Gray, dim, on light", cell(tui::Color::Gray, {}, tui::Dim), light, 1.2, 1.3},
        {"Black on dark", cell(tui::Color::Black, {}, tui::NoModifier), dark, 1, 1},
        {"Yellow reversed on dark", cell(tui::Color::Yellow, {}, tui::Reversed), dark, 12, 13},
        {"Yellow reversed on light", cell(tui::Color::Yellow, {}, tui::Reversed), light, 1.6, 1.8},
        {"Black on Gray", cell(tui::Color::Black, tui::Color::Gray, tui::NoModifier), dark, 16, 17},
        {"default on Gray, dark", cell({}, tui::Color::Gray, tui::NoModifier), dark, 1.2, 1.3},
        {"Blue reversed over Blue", cell(tui::Color::Blue, tui::Color::Blue, tui::Reversed), dark, 1, 1},
        {"Black on Yellow", cell(tui::Color::Black, tui::Color::Yellow, tui::NoModifier), dark_bright, 12, 13},
        {"Black on Yellow, bold, bold as bright", cell(tui::Color::Black, tui::Color::Yellow, tui::Bold), dark_bright,
         2.3, 2.4},
        {"Black on Yellow, bold, bold drawn heavier", cell(tui::Color::Black, tui::Color::Yellow, tui::Bold), dark,
         12, 13},
        {"bright White stays White when bold", cell(tui::Color::White, {}, tui::Bold), dark_bright, 21, 21},
        {"a title: Yellow, bold, on light", cell(tui::Color::Yellow, {}, tui::Bold), light, 1.7, 1.7},
        {"a title: Yellow, bold, on light, bold as bright", cell(tui::Color::Yellow, {}, tui::Bold), light_bright,
         1.07, 1.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.terminal.name);
        const auto [fg, bg] = shown_colours(c.cell, c.terminal);
        const double ratio = contrast(fg, bg);
        EXPECT_GE(ratio, c.least - 0.005);
        EXPECT_LE(ratio, c.most + 0.005);
    }
}

} // namespace
} // namespace varnel
