#pragma once

// Varnel's screens, drawn from the App alone. draw_ui is the one entry: it
// splits the terminal into the content area and the help bar and calls the
// function of the App's screen, or shows the request to enlarge a window
// smaller than MIN_WIDTH by MIN_HEIGHT. The screens read the App and change
// nothing; only the visible windows of the model list and the conversation
// are visited, so a frame costs the same however long they grow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "tui/buffer.h"
#include "tui/rect.h"
#include "tui/text.h"

namespace varnel {

inline constexpr std::uint16_t MIN_WIDTH = 50;
inline constexpr std::uint16_t MIN_HEIGHT = 10;
inline constexpr std::uint16_t HELP_BAR_HEIGHT = 3;

// Draws one whole frame from the App; never fails, keeps no state.
void draw_ui(tui::Frame& frame, const App& app);

void draw_size_warning(tui::Frame& frame, tui::Rect area);
void draw_help_bar(tui::Frame& frame, tui::Rect area, Screen screen);
void draw_url_input(tui::Frame& frame, tui::Rect area, const App& app);
void draw_api_key_input(tui::Frame& frame, tui::Rect area, const App& app);
void draw_scanning(tui::Frame& frame, tui::Rect area, const App& app);
void draw_model_select(tui::Frame& frame, tui::Rect area, const App& app);
void draw_chat(tui::Frame& frame, tui::Rect area, const App& app);

// Where the connection test's diagnostic lines go while the scanning screen
// waits on the service: the first line on the help bar's top row, and the
// lines scroll within the rows from below the status line to the bottom, so
// that the title, the label, the gauge and the status stay in place. Rows of
// `area`, the whole frame.
struct ScanLogRows {
    std::uint16_t first; // the scrolling rows, first and last
    std::uint16_t last;
    std::uint16_t start; // where the first line is written
};
ScanLogRows scan_log_rows(tui::Rect area);

// "USER: ..." in green or "ASSISTANT: ..." in blue, one line for each line
// of the content: a line feed starts a new one, its indentation kept. At
// most `max_lines` lines, and line feeds are looked for only in the first
// `budget` bytes of the content (what a box could read, see
// tui::BYTES_PER_CELL), so a message of megabytes costs a frame what a
// screenful does; past that, the last line holds the rest. The lines borrow
// the message's content, which must outlive them.
std::vector<tui::Line> message_lines(const ChatMessage& message, std::size_t max_lines, std::size_t budget);
std::vector<tui::Line> message_lines(ChatMessage&& message, std::size_t max_lines, std::size_t budget) = delete;

} // namespace varnel
