/*
 * Checks that drawing never writes outside the area it is given and never depends on where that
 * area lies. Each screen's draw function runs over every terminal size from 1 x 1 to 70 x 30, once
 * with an App full of awkward text and once with an empty App. Each draw goes into a buffer whose
 * cells around the area hold a sentinel, and untouched_outside then checks those cells.
 * same_picture compares a full draw at the origin with one into a buffer offset from (0, 0). The
 * size warning and the help bar get the same sentinel check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/screen_support.h"
#include "ui/screens.h"

namespace varnel {
namespace {

using tui::Buffer;
using tui::Rect;

// An App with something awkward in every field: long texts, wide and
// combining characters, control characters, line feeds.
App awkward_app(Screen screen) {
    App app;
    app.screen = screen;
    // The URL mixes wide characters, a run of 120 characters, a combining mark, a tab and an
    // escape sequence.
    app.api_url = "https://\u4f8b\u3048.example/v1/" + std::string(120, 'p') + "\u0301\t\x1b[31m";
    app.api_key = "sk-\u00e9\u20ac\U0001f600" + std::string(150, 'k');
    app.status = "Error: " + std::string(90, 'e') + "\nsecond \u4e2d\u6587 line\n\n\x1b[2Jfourth";
    app.progress = 37;
    for (int i = 0; i < 30; ++i) app.models.push_back("model-\u6a21\u578b-\U0001f600-" + std::to_string(i));
    // One model of 200 characters, far wider than any row at these sizes.
    app.models[7] = std::string(200, 'm');
    // Selection 12 with scroll 5 puts the cursor inside the 30 models, away from both ends.
    app.model_cursor = {.selected_index = 12, .scroll = 5};
    app.selected_model = "\u6a21\u578b\U0001f600" + std::string(80, 's');
    for (int i = 0; i < 25; ++i) {
        std::string content = "line one\nline two \u4e2d\u6587\u4e2d\u6587 e\u0301\te\u0301 ";
        for (int j = 0; j < i * 7; ++j) content += "word" + std::to_string(j) + " ";
        content += std::string(static_cast<std::size_t>(i) * 13, 'x');
        app.messages.push_back({i % 2 == 0 ? "user" : "assistant", content});
    }
    // Starting the conversation at message 15 of 25 exercises a scroll position in the middle.
    app.chat_scroll.first = 15;
    app.input = std::string(100, 'i') + "\u4e2d";
    return app;
}

// A buffer of `area` grown by a border of sentinel cells.
Buffer sentinel_buffer(Rect area) {
    // Adding twice the offset gives as many sentinel columns and rows after the area as before it.
    // For example, area {2, 1, 10, 5} gives a 14 x 7 buffer: the area covers columns 2 to 11 and
    // rows 1 to 5, and columns 12 and 13 and row 6 are sentinels.
    Buffer buffer(Rect{0, 0, static_cast<std::uint16_t>(area.width + 2 * area.x),
                       static_cast<std::uint16_t>(area.height + 2 * area.y)});
    // Both the symbol and the colour are set, so a write that changes either one is caught.
    buffer.fill(buffer.area(), tui::to_glyph("@"), tui::fg(tui::Color::Magenta));
    return buffer;
}

// Scans the whole buffer and fails at the first cell outside `area` that no longer holds the
// magenta "@", naming its coordinates.
testing::AssertionResult untouched_outside(const Buffer& buffer, Rect area) {
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
        for (std::uint16_t x = 0; x < buffer.area().width; ++x) {
            const tui::Cell& cell = buffer.cell(x, y);
            if (!area.contains(x, y) && (cell.symbol != "@" || cell.fg != tui::Color::Magenta)) {
                return testing::AssertionFailure() << "cell (" << x << ", " << y << ") outside the area was drawn";
            }
        }
    }
    return testing::AssertionSuccess();
}

// Compares each cell (x, y) of the origin draw with cell (area.x + x, area.y + y) of the moved
// buffer, over the moved buffer's width and height.
testing::AssertionResult same_picture(const Buffer& at_origin, const Buffer& moved) {
    const Rect area = moved.area();
    for (std::uint16_t y = 0; y < area.height; ++y) {
        for (std::uint16_t x = 0; x < area.width; ++x) {
            if (!(at_origin.cell(x, y) == moved.cell(static_cast<std::uint16_t>(area.x + x),
                                                     static_cast<std::uint16_t>(area.y + y)))) {
                return testing::AssertionFailure() << "cell (" << x << ", " << y << ") differs when moved";
            }
        }
    }
    return testing::AssertionSuccess();
}

using ScreenDraw = void (*)(tui::Frame&, Rect, const App&);

struct ScreenUnderTest {
    Screen screen;
    ScreenDraw draw;
    const char* name;
};

// Each entry pairs a screen with its draw function, and the name becomes the suffix of the
// parameterised test.
constexpr ScreenUnderTest screens[] = {
    {Screen::UrlInput, draw_url_input, "UrlInput"},
    {Screen::ApiKeyInput, draw_api_key_input, "ApiKeyInput"},
    {Screen::Scanning, draw_scanning, "Scanning"},
    {Screen::ModelSelect, draw_model_select, "ModelSelect"},
    {Screen::Chat, draw_chat, "Chat"},
};

class ScreenSizesTest : public testing::TestWithParam<ScreenUnderTest> {};

// Every terminal size up to 70 x 30 with a full and an empty App: nothing
// crashes (the test build runs under ASan and UBSan) and the screen stays
// inside the area it is given.
TEST_P(ScreenSizesTest, EverySizeDrawsInsideTheArea) {
    const ScreenUnderTest s = GetParam();
    App empty;
    empty.screen = s.screen;
    // The empty App has no models, so the trace label at the next lines can tell the two Apps
    // apart.
    for (const App& app : {awkward_app(s.screen), empty}) {
        for (std::uint16_t width = 1; width <= 70; ++width) {
            for (std::uint16_t height = 1; height <= 30; ++height) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) +
                             (app.models.empty() ? ", empty App" : ", full App"));
                // The whole UI is drawn at the origin only so that the sanitizers can catch a
                // crash; its picture is not checked.
                Buffer whole(Rect{0, 0, width, height});
                tui::Frame whole_frame(whole);
                draw_ui(whole_frame, app);

                // An offset of (2, 1) leaves sentinel cells on every side of the area.
                const Rect area{2, 1, width, height};
                Buffer screen = sentinel_buffer(area);
                tui::Frame screen_frame(screen);
                s.draw(screen_frame, area, app);
                // ASSERT stops at the first size that leaks, rather than reporting up to 2100
                // sizes per App.
                ASSERT_TRUE(untouched_outside(screen, area));
            }
        }
    }
}

std::string screen_name(const testing::TestParamInfo<ScreenUnderTest>& screen) { return screen.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryScreen, ScreenSizesTest, testing::ValuesIn(screens), screen_name);

// A frame whose origin is not (0, 0) shows the same picture.
TEST(FrameOriginTest, PictureDoesNotDependOnTheOrigin) {
    // Uses the same screen table without parameterising, so every screen is checked at four sizes
    // from 1 x 1 to 80 x 24.
    for (const ScreenUnderTest& s : screens) {
        const App app = awkward_app(s.screen);
        for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{1, 1}, {49, 9}, {50, 10}, {80, 24}}) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(width) + " x " + std::to_string(height));
            // The buffer's area starts at (3, 2). draw_ui is expected to draw into that area, and
            // the result must match ui_test::draw at the origin.
            Buffer moved(Rect{3, 2, width, height});
            tui::Frame frame(moved);
            draw_ui(frame, app);
            EXPECT_TRUE(same_picture(ui_test::draw(app, width, height), moved));
        }
    }
}

// Each size uses a fresh sentinel buffer for each widget, so a leak is blamed on the widget that
// made it.
TEST(ScreenAreaTest, WarningAndHelpBarStayInsideTheirArea) {
    for (std::uint16_t width = 1; width <= 70; ++width) {
        for (std::uint16_t height = 1; height <= 30; ++height) {
            const Rect area{2, 1, width, height};
            Buffer buffer = sentinel_buffer(area);
            tui::Frame frame(buffer);
            draw_size_warning(frame, area);
            ASSERT_TRUE(untouched_outside(buffer, area)) << "warning at " << width << " x " << height;

            Buffer help = sentinel_buffer(area);
            tui::Frame help_frame(help);
            draw_help_bar(help_frame, area, Screen::Chat);
            ASSERT_TRUE(untouched_outside(help, area)) << "help bar at " << width << " x " << height;
        }
    }
}

} // namespace
} // namespace varnel
