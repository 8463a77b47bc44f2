// Every screen must read on a dark terminal and on a light one: each drawn
// cell is resolved to the colours xterm would show, under its standard
// 16-colour palette, and must stand out from its background.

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

// xterm's default values for the 16 palette entries.
constexpr std::array<Rgb, 16> XTERM_PALETTE{{
    {0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
    {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
    {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
    {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
}};

// The terminal's own foreground and background, used where a cell sets none.
struct Defaults {
    const char* name;
    Rgb fg;
    Rgb bg;
};

constexpr std::array<Defaults, 2> TERMINALS{{
    {"white on black", {0xff, 0xff, 0xff}, {0x00, 0x00, 0x00}},
    {"black on white", {0x00, 0x00, 0x00}, {0xff, 0xff, 0xff}},
}};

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

// The colours a cell shows. Reverse swaps them after the defaults are filled
// in. Bold keeps the colour: terminals that brighten bold text (xterm's
// boldColors) are not assumed, since most current ones draw it heavier only.
// Dim is left to the terminal.
std::pair<Rgb, Rgb> shown_colours(const tui::Cell& cell, const Defaults& terminal) {
    Rgb fg = cell.fg ? XTERM_PALETTE[static_cast<std::size_t>(*cell.fg)] : terminal.fg;
    Rgb bg = cell.bg ? XTERM_PALETTE[static_cast<std::size_t>(*cell.bg)] : terminal.bg;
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

// The cells that do not stand out from their background, one line each.
std::vector<std::string> faint_cells(const tui::Buffer& buffer, const Defaults& terminal) {
    std::vector<std::string> faint;
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
        for (std::uint16_t x = 0; x < buffer.area().width; ++x) {
            const tui::Cell& cell = buffer.cell(x, y);
            if (cell.continuation || cell.symbol == " ") continue;
            const auto [fg, bg] = shown_colours(cell, terminal);
            const double ratio = contrast(fg, bg);
            if (ratio < MIN_CONTRAST) {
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
            for (const Defaults& terminal : TERMINALS) {
                SCOPED_TRACE(std::string(name_of(screen)) + " at " + std::to_string(width) +
                             "x" + std::to_string(height) + ", " + terminal.name);
                const std::vector<std::string> faint = faint_cells(buffer, terminal);
                if (!faint.empty()) {
                    ADD_FAILURE() << faint.size() << " faint cells, the first: " << faint.front();
                }
            }
        }
    }
}

// The check itself: the pairs it must tell apart.
TEST(ContrastTest, ResolvesDefaultsReverseAndPalette) {
    const auto cell = [](std::optional<tui::Color> fg, std::optional<tui::Color> bg, std::uint8_t modifiers) {
        tui::Cell c;
        c.symbol = "x";
        c.fg = fg;
        c.bg = bg;
        c.modifiers = modifiers;
        return c;
    };
    const struct {
        const char* what;
        tui::Cell cell;
        bool dark_reads;
        bool light_reads;
    } cases[] = {
        {"default colours", cell({}, {}, tui::NoModifier), true, true},
        {"White", cell(tui::Color::White, {}, tui::NoModifier), true, false},
        {"Gray, dim", cell(tui::Color::Gray, {}, tui::Dim), true, false},
        {"Black", cell(tui::Color::Black, {}, tui::NoModifier), false, true},
        {"Yellow reversed", cell(tui::Color::Yellow, {}, tui::Reversed), true, true},
        {"Yellow on default background reversed, bold", cell(tui::Color::Yellow, {}, tui::Bold | tui::Reversed), true,
         true},
        {"Black on Gray", cell(tui::Color::Black, tui::Color::Gray, tui::NoModifier), true, true},
        {"default on Gray", cell({}, tui::Color::Gray, tui::NoModifier), false, true},
        {"Blue reversed over Blue", cell(tui::Color::Blue, tui::Color::Blue, tui::Reversed), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reads = [&](const Defaults& terminal) {
            const auto [fg, bg] = shown_colours(c.cell, terminal);
            return contrast(fg, bg) >= MIN_CONTRAST;
        };
        EXPECT_EQ(reads(TERMINALS[0]), c.dark_reads);
        EXPECT_EQ(reads(TERMINALS[1]), c.light_reads);
    }
}

} // namespace
} // namespace varnel
