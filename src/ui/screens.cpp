#include "ui/screens.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "tui/layout.h"
#include "tui/widgets.h"
#include "tui/width.h"

namespace varnel {

namespace {

using tui::Alignment;
using tui::Block;
using tui::BorderKind;
using tui::Color;
using tui::Constraint;
using tui::Frame;
using tui::Line;
using tui::Paragraph;
using tui::Rect;
using tui::Style;

constexpr std::string_view OPENROUTER_API_URL = "https://openrouter.ai/api/v1";
constexpr std::string_view OLLAMA_API_URL = "http://localhost:11434/v1";

std::string_view help_text(Screen screen) {
    switch (screen) {
    case Screen::UrlInput: return "Enter API URL | Tab: Next | Esc: Quit";
    case Screen::ApiKeyInput: return "Enter API Key | Enter: Scan Models | Esc: Back";
    case Screen::Scanning: return "Scanning... | Esc: Cancel";
    case Screen::ModelSelect:
        return "\u2191\u2193: Navigate | PgUp/PgDn: Page | Home/End: Top/Bottom | Enter: Select | Esc: Back";
    case Screen::Chat:
        return "\u2191\u2193: Scroll | PgUp/PgDn: Page | Home/End: Top/Bottom | Type: Message | Enter: Send | "
               "Esc: Quit";
    }
    return {};
}

Block bordered(Line title, Style border_style = {}) {
    Block block;
    block.borders = true;
    block.border_style = border_style;
    block.title = std::move(title);
    return block;
}

Block padded() {
    Block block;
    block.padding_left = 1;
    block.padding_right = 1;
    return block;
}

// The frame cut into the content area and the help bar below it.
std::vector<Rect> frame_parts(Rect area) {
    const std::array rows{Constraint::min(0), Constraint::length(HELP_BAR_HEIGHT)};
    return tui::split_vertical(area, 0, rows);
}

// The rounded cyan frame over a whole content area.
Block screen_frame(Line title) {
    Block block = bordered(std::move(title), tui::fg(Color::Cyan));
    block.kind = BorderKind::Rounded;
    block.title_style = tui::fg(Color::Yellow).with(tui::Bold);
    return block;
}

// The body of the screen frame over `area`, cut into slots by `rows`.
std::vector<Rect> screen_slots(const Block& frame_block, Rect area, std::initializer_list<Constraint> rows) {
    return tui::split_vertical(frame_block.inner(area), 1, rows);
}

// Draws the screen frame over the whole content area and returns its body,
// cut into slots by `rows`.
std::vector<Rect> draw_screen_frame(Frame& frame, Rect area, Line title,
                                    std::initializer_list<Constraint> rows) {
    const Block block = screen_frame(std::move(title));
    frame.render(block, area);
    return screen_slots(block, area, rows);
}

// Text that is not a status colour stays in the terminal's own foreground,
// so it reads on light backgrounds as well as on dark ones.
constexpr Style PLAIN_TEXT{};
// The chosen model. Not bold: most terminals draw bold black as bright black,
// which is gray, and gray on yellow hardly reads.
constexpr Style HIGHLIGHT = tui::fg(Color::Black).with_bg(Color::Yellow);

void draw_label_row(Frame& frame, Rect area, std::string_view text) {
    frame.render(Paragraph{.lines = {Line(text)}, .style = PLAIN_TEXT, .block = padded()}, area);
}

// A line feed in a one-row text, a pasted chat line's: shown, so that the
// words on either side of it do not run together. A Tab shows as a space.
constexpr std::string_view LINE_FEED_MARK = "\u23ce";

// `text` on one row of `cells` cells, each line feed drawn as LINE_FEED_MARK
// and each Tab as a space. Both are looked for only as far as the row could
// show the text.
Line one_row(std::string_view text, std::size_t cells) {
    Line line;
    std::size_t budget = cells * tui::BYTES_PER_CELL;
    for (std::size_t marks = 0; marks < cells; ++marks) {
        const std::size_t end = text.substr(0, budget).find_first_of("\n\t");
        if (end == std::string_view::npos) break;
        line.append(text.substr(0, end)).append(text[end] == '\n' ? LINE_FEED_MARK : " ");
        text.remove_prefix(end + 1);
        budget -= end + 1;
    }
    return line.append(text);
}

void draw_input_box(Frame& frame, Rect area, std::string_view title, std::string_view text, Style text_style) {
    frame.render(Paragraph{.lines = {one_row(text, area.width)},
                           .style = text_style,
                           .block = bordered(title, tui::fg(Color::Green))},
                 area);
}

void draw_hint_text(Frame& frame, Rect area, std::initializer_list<std::string_view> hints) {
    std::vector<Line> lines;
    lines.reserve(hints.size());
    for (const std::string_view hint : hints) lines.emplace_back(hint);
    frame.render(Paragraph{.lines = std::move(lines),
                           .style = PLAIN_TEXT.with(tui::Dim),
                           .wrap = true,
                           .block = std::nullopt},
                 area);
}

// "Name (3/120 - 5 shown)": the position counts from 1. An index of an
// element held in memory is far below SIZE_MAX, so adding one cannot wrap.
std::string counter_title(std::string_view name, std::size_t position, std::size_t count, Window shown) {
    return std::string(name) + " (" + std::to_string(position + 1) + "/" + std::to_string(count) + " - " +
           std::to_string(shown.length()) + " shown)";
}

// One "*" per Unicode scalar value; a stray byte counts as one. At most
// `limit` of them: no more could be shown.
std::string masked(std::string_view key, std::size_t limit) {
    std::size_t scalars = 0;
    while (!key.empty() && scalars < limit) {
        key.remove_prefix(std::max<std::size_t>(1, utf8_sequence_length(key)));
        ++scalars;
    }
    return std::string(scalars, '*');
}

// The lines of `text`, at most `limit` of them; each is drawn only as far as
// its row shows it.
std::vector<Line> text_lines(std::string_view text, std::size_t limit) {
    std::vector<Line> lines;
    while (lines.size() < limit) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::size_t MAX_INDENT = 40;
constexpr std::string_view SPACES = "                                        ";
static_assert(SPACES.size() == MAX_INDENT);

// A line's indentation as the conversation shows it, in spaces, which the
// paragraph keeps at the start of a line: a Tab goes on to the next multiple
// of 4 columns. At most MAX_INDENT columns.
std::string_view indentation(std::string_view blanks) {
    std::size_t columns = 0;
    for (const char c : blanks) {
        columns = c == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
        if (columns >= MAX_INDENT) break;
    }
    return SPACES.substr(0, std::min(columns, MAX_INDENT));
}

// Appends `text` to `line`, each Tab in its first `budget` bytes as a space,
// as the message box shows it: the paragraph draws no control character, and
// the words on either side of a Tab must not run together.
void append_text(Line& line, std::string_view text, std::size_t budget, Style style) {
    for (std::size_t tab = text.substr(0, budget).find('\t'); tab != std::string_view::npos;
         tab = text.substr(0, budget).find('\t')) {
        line.append(text.substr(0, tab), style).append(" ", style);
        text.remove_prefix(tab + 1);
        budget -= tab + 1;
    }
    line.append(text, style);
}

} // namespace

void draw_ui(Frame& frame, const App& app) {
    const Rect area = frame.area();
    if (area.width < MIN_WIDTH || area.height < MIN_HEIGHT) {
        draw_size_warning(frame, area);
        return;
    }
    const std::vector<Rect> parts = frame_parts(area);
    const Rect content = parts[0];
    switch (app.screen) {
    case Screen::UrlInput: draw_url_input(frame, content, app); break;
    case Screen::ApiKeyInput: draw_api_key_input(frame, content, app); break;
    case Screen::Scanning: draw_scanning(frame, content, app); break;
    case Screen::ModelSelect: draw_model_select(frame, content, app); break;
    case Screen::Chat: draw_chat(frame, content, app); break;
    }
    draw_help_bar(frame, parts[1], app.screen);
}

void draw_size_warning(Frame& frame, Rect area) {
    frame.render(Paragraph{.lines = {Line("Terminal window too small! Please resize to at least 50x10")},
                           .style = tui::fg(Color::Red).with(tui::Bold),
                           .alignment = Alignment::Center,
                           .block = bordered("\u26a0\ufe0f  Warning", tui::fg(Color::Red))},
                 area);
}

void draw_help_bar(Frame& frame, Rect area, Screen screen) {
    frame.render(Paragraph{.lines = {Line(help_text(screen))},
                           .style = tui::fg(Color::Black).with_bg(Color::Gray),
                           .block = padded()},
                 area);
}

void draw_url_input(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, "\U0001f916 Varnel Setup",
                                         {Constraint::length(3), Constraint::length(3), Constraint::min(0)});
    draw_label_row(frame, slots[0], "Enter OpenAI Compatible API URL");
    draw_input_box(frame, slots[1], "API URL", app.api_url, PLAIN_TEXT);
    const std::string openai = "\u2022 " + std::string(DEFAULT_API_URL);
    const std::string openrouter = "\u2022 " + std::string(OPENROUTER_API_URL);
    const std::string ollama = "\u2022 " + std::string(OLLAMA_API_URL) + " (Ollama)";
    draw_hint_text(frame, slots[2],
                   {"Enter the BASE API URL (without /chat/completions):", openai, openrouter, ollama, "",
                    "Tip: Set API_URL and API_KEY in .env file to auto-fill",
                    "Type your URL and press Enter \u2022 Esc to quit"});
}

void draw_api_key_input(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, "\U0001f511 API Key Setup",
                                         {Constraint::length(3), Constraint::length(3), Constraint::min(0)});
    draw_label_row(frame, slots[0], "Enter your API Key");
    const std::string mask = masked(app.api_key, area.width);
    draw_input_box(frame, slots[1], "API Key", mask, tui::fg(Color::Yellow));
    draw_hint_text(frame, slots[2],
                   {"Enter your API Key", "", "Tip: Set API_KEY in .env file to auto-fill",
                    "Your API key is saved to .env in this folder, readable only by you.", "",
                    "Type your key and press Enter to scan models \u2022 Esc to go back"});
}

constexpr std::initializer_list<Constraint> SCANNING_SLOTS{Constraint::length(3), Constraint::length(3),
                                                           Constraint::min(0)};

void draw_scanning(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, "\U0001f50d Scanning Models", SCANNING_SLOTS);
    draw_label_row(frame, slots[0], "Scanning available models...");
    frame.render(tui::Gauge{.percent = std::min<std::uint16_t>(app.progress, 100),
                            .bar_color = Color::Green,
                            .block = bordered("Progress")},
                 slots[1]);
    frame.render(Paragraph{.lines = text_lines(app.status, slots[2].height),
                           .style = tui::fg(Color::Cyan),
                           .block = padded()},
                 slots[2]);
}

ScanLogRows scan_log_rows(Rect area) {
    const std::uint16_t last = area.bottom() > 0 ? area.bottom() - 1 : 0;
    const std::uint16_t help_bar = area.bottom() > HELP_BAR_HEIGHT ? area.bottom() - HELP_BAR_HEIGHT : area.y;
    if (area.width < MIN_WIDTH || area.height < MIN_HEIGHT) return {help_bar, last, help_bar};
    // Where draw_scanning puts its status line.
    const Rect status = screen_slots(screen_frame(""), frame_parts(area)[0], SCANNING_SLOTS)[2];
    return {std::min<std::uint16_t>(status.y + 1, help_bar), last, help_bar};
}

void draw_model_select(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, "\U0001f3af Select Model",
                                         {Constraint::length(3), Constraint::min(0)});
    draw_label_row(frame, slots[0], "Select a model to use:");

    const Window shown = app.model_cursor.window(app.models.size());
    tui::List list;
    list.items.reserve(shown.length());
    for (std::size_t i = shown.first; i < shown.last; ++i) {
        const Style style = i == app.model_cursor.selected_index ? HIGHLIGHT : PLAIN_TEXT;
        list.items.push_back({app.models[i], style});
    }
    list.block = bordered(counter_title("Available Models", app.model_cursor.selected_index, app.models.size(), shown),
                          tui::fg(Color::Green));
    frame.render(list, slots[1]);
}

void draw_chat(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, Line("\U0001f4ac Chat - ").append(std::string_view(app.selected_model)),
                                         {Constraint::min(0), Constraint::length(3)});

    const Window shown = app.chat_scroll.window(app.messages.size());
    // The paragraph reads each message only as far as the box shows it, so a
    // huge reply costs a frame what a screenful does.
    Paragraph conversation;
    conversation.style = PLAIN_TEXT;
    conversation.wrap = true;
    conversation.keep_indent = true;
    conversation.block = bordered(counter_title("Conversation", app.chat_scroll.first, app.messages.size(), shown),
                                  tui::fg(Color::Green));
    // Each line takes a row at least: no more lines than rows can show.
    const Rect box = conversation.block->inner(slots[0]);
    const std::size_t rows = box.height;
    const std::size_t budget = std::size_t{box.width} * box.height * tui::BYTES_PER_CELL;
    for (std::size_t i = shown.first; i < shown.last && conversation.lines.size() < rows; ++i) {
        std::vector<Line> lines = message_lines(app.messages[i], rows - conversation.lines.size(), budget);
        std::ranges::move(lines, std::back_inserter(conversation.lines));
    }
    frame.render(conversation, slots[0]);

    draw_input_box(frame, slots[1], "Message", app.input, tui::fg(Color::Yellow));
}

std::vector<Line> message_lines(const ChatMessage& message, std::size_t max_lines, std::size_t budget) {
    std::vector<Line> lines;
    if (max_lines == 0) return lines;
    const Style style = tui::fg(message.role == "user" ? Color::Green : Color::Blue);
    // A conversation holds the user's lines and the replies: "user" and
    // "assistant", labelled in capitals.
    Line first;
    first.spans.reserve(2);
    first.append(message.role == "user" ? "USER: " : "ASSISTANT: ", style);
    lines.push_back(std::move(first));
    std::string_view content = message.content;
    for (;;) {
        const std::size_t end = content.substr(0, budget).find('\n');
        if (end == std::string_view::npos) break;
        append_text(lines.back(), content.substr(0, end), budget, style);
        if (lines.size() == max_lines) return lines;
        content.remove_prefix(end + 1);
        budget -= end + 1;
        lines.emplace_back();
        const std::string_view head = content.substr(0, budget);
        const std::size_t blanks = std::min(head.find_first_not_of(" \t"), head.size());
        if (blanks > 0) {
            lines.back().append(indentation(content.substr(0, blanks)), style);
            content.remove_prefix(blanks);
            budget -= std::min(budget, blanks);
        }
    }
    // The rest, which the paragraph reads only as far as its row shows it.
    append_text(lines.back(), content, budget, style);
    return lines;
}

} // namespace varnel
