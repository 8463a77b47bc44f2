#include "ui/screens.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <utf8proc.h>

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

// The most text a frame reads per cell it could fill: per cell of the
// conversation box, and per column of a row of one line. Letters take 1 to
// 4 bytes a cell and emoji sequences up to about 20, so only text made
// mostly of bytes that are never drawn (megabytes of line feeds or blanks)
// reaches it.
constexpr std::size_t BYTES_PER_CELL = 64;

// The part of `text` a single row of `columns` can show: however long the
// text (a URL pasted whole, a reply of megabytes, a model name a service made
// up), a frame reads only this much of it. Cut at BYTES_PER_CELL bytes a
// column, never inside a UTF-8 sequence.
std::string_view row_part(std::string_view text, std::size_t columns) {
    return utf8_prefix(text, (columns + 1) * BYTES_PER_CELL);
}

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

Block bordered(std::string title, Style border_style = {}) {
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

// Draws the rounded cyan frame over the whole content area and returns its
// body, cut into slots by `rows`.
std::vector<Rect> draw_screen_frame(Frame& frame, Rect area, std::string title,
                                    std::initializer_list<Constraint> rows) {
    Block block = bordered(std::move(title), tui::fg(Color::Cyan));
    block.kind = BorderKind::Rounded;
    // Not bold: where bold is drawn bright, bright yellow on a light
    // background cannot be read.
    block.title_style = tui::fg(Color::Yellow);
    frame.render(block, area);
    return tui::split_vertical(block.inner(area), 1, rows);
}

// Text that is not a status colour stays in the terminal's own foreground,
// so it reads on light backgrounds as well as on dark ones.
constexpr Style PLAIN_TEXT{};
// The chosen model. Not bold: most terminals draw bold black as bright black,
// which is gray, and gray on yellow hardly reads.
constexpr Style HIGHLIGHT = tui::fg(Color::Black).with_bg(Color::Yellow);

void draw_label_row(Frame& frame, Rect area, std::string text) {
    frame.render(Paragraph{.lines = {Line(std::move(text))}, .style = PLAIN_TEXT, .block = padded()}, area);
}

void draw_input_box(Frame& frame, Rect area, std::string title, std::string_view text, Style text_style) {
    frame.render(Paragraph{.lines = {Line(std::string(row_part(text, area.width)))},
                           .style = text_style,
                           .block = bordered(std::move(title), tui::fg(Color::Green))},
                 area);
}

void draw_hint_text(Frame& frame, Rect area, std::initializer_list<std::string_view> hints) {
    std::vector<Line> lines;
    lines.reserve(hints.size());
    for (const std::string_view hint : hints) lines.emplace_back(std::string(hint));
    frame.render(Paragraph{.lines = std::move(lines),
                           .style = PLAIN_TEXT.with(tui::Dim),
                           .wrap = true,
                           .block = std::nullopt},
                 area);
}

// `index` + 1 in decimal, also for the largest index.
std::string one_based(std::size_t index) {
    std::string digits = std::to_string(index);
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
        if (*digit != '9') {
            ++*digit;
            return digits;
        }
        *digit = '0';
    }
    return "1" + digits;
}

std::string counter_title(std::string_view name, std::size_t position, std::size_t count, Window shown) {
    return std::string(name) + " (" + one_based(position) + "/" + std::to_string(count) + " - " +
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

std::string upper_case(std::string_view text) {
    std::string upper;
    upper.reserve(text.size());
    while (!text.empty()) {
        utf8proc_int32_t scalar = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                             static_cast<utf8proc_ssize_t>(text.size()), &scalar);
        if (length <= 0) { // not UTF-8: keep the byte as it is
            upper += text.front();
            text.remove_prefix(1);
            continue;
        }
        append_utf8(upper, static_cast<char32_t>(utf8proc_toupper(scalar)));
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return upper;
}

// How much of a message's content a wrapped box can use: the part up to and
// including its `limit`-th cluster that takes a column and is not blank, and
// at most `max_bytes` bytes. With room for fewer than `limit` such clusters,
// the box looks the same whether the text stops there or goes on: the word
// cut there could only be laid out differently if its last cluster were
// placed. `clusters` counts such clusters in the part (0 when the content is
// too short to need a cut, as every cluster takes a byte at least).
struct ShownPart {
    std::size_t bytes = 0;
    std::size_t clusters = 0;
};

ShownPart shown_part(std::string_view content, std::size_t limit, std::size_t max_bytes) {
    if (content.size() <= limit && content.size() <= max_bytes) return {content.size(), 0};
    ShownPart part;
    tui::Graphemes graphemes(content);
    while (part.clusters < limit) {
        const std::string_view cluster = graphemes.next();
        if (cluster.empty() || part.bytes + cluster.size() > max_bytes) break;
        part.bytes += cluster.size();
        if (tui::to_glyph(cluster).width > 0 && !tui::is_breaking_space(cluster)) ++part.clusters;
    }
    return part;
}

// The lines of `text`, at most `limit` of them, each as far as a row of
// `columns` can show it.
std::vector<Line> text_lines(std::string_view text, std::size_t limit, std::size_t columns) {
    std::vector<Line> lines;
    while (lines.size() < limit) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(std::string(row_part(text.substr(0, end), columns)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

void draw_ui(Frame& frame, const App& app) {
    const Rect area = frame.area();
    if (area.width < MIN_WIDTH || area.height < MIN_HEIGHT) {
        draw_size_warning(frame, area);
        return;
    }
    const std::array rows{Constraint::min(0), Constraint::length(HELP_BAR_HEIGHT)};
    const std::vector<Rect> parts = tui::split_vertical(area, 0, rows);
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
    frame.render(Paragraph{.lines = {Line(std::string(help_text(screen)))},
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
    draw_input_box(frame, slots[1], "API Key", masked(app.api_key, area.width), tui::fg(Color::Yellow));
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
    frame.render(Paragraph{.lines = text_lines(app.status, slots[2].height, slots[2].width),
                           .style = tui::fg(Color::Cyan),
                           .block = padded()},
                 slots[2]);
}

ScanLogRows scan_log_rows(Rect area) {
    const std::uint16_t last = area.bottom() > 0 ? area.bottom() - 1 : 0;
    const std::uint16_t help_bar = area.bottom() > HELP_BAR_HEIGHT ? area.bottom() - HELP_BAR_HEIGHT : area.y;
    if (area.width < MIN_WIDTH || area.height < MIN_HEIGHT) return {help_bar, last, help_bar};
    // The slots of draw_scanning, inside the screen frame's border.
    const Rect content{area.x, area.y, area.width, static_cast<std::uint16_t>(area.height - HELP_BAR_HEIGHT)};
    const Rect status = tui::split_vertical(bordered("").inner(content), 1, SCANNING_SLOTS)[2];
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
        list.items.push_back({std::string(row_part(app.models[i], slots[1].width)), style});
    }
    list.block = bordered(counter_title("Available Models", app.model_cursor.selected_index, app.models.size(), shown),
                          tui::fg(Color::Green));
    frame.render(list, slots[1]);
}

void draw_chat(Frame& frame, Rect area, const App& app) {
    const auto slots = draw_screen_frame(frame, area, "\U0001f4ac Chat - " + std::string(row_part(app.selected_model, area.width)),
                                         {Constraint::min(0), Constraint::length(3)});

    const Window shown = window_of(app.messages.size(), app.chat_scroll, CHAT_WINDOW);
    Paragraph conversation;
    conversation.style = PLAIN_TEXT;
    conversation.wrap = true;
    conversation.block = bordered(counter_title("Conversation", app.chat_scroll, app.messages.size(), shown),
                                  tui::fg(Color::Green));
    // Each message is taken only as far as the box could show it, so a huge
    // reply costs a frame what a screenful does. The box's cells are shared:
    // clusters an earlier message placed leave fewer for the later ones.
    const Rect inner = conversation.block->inner(slots[0]);
    const std::size_t cells = std::size_t{inner.width} * inner.height;
    std::size_t limit = cells + 1;
    conversation.lines.reserve(shown.length());
    for (std::size_t i = shown.first; i < shown.last; ++i) {
        const ShownPart part = shown_part(app.messages[i].content, limit, cells * BYTES_PER_CELL);
        conversation.lines.push_back(message_line(app.messages[i], part.bytes));
        limit -= part.clusters;
    }
    frame.render(conversation, slots[0]);

    draw_input_box(frame, slots[1], "Message", app.input, tui::fg(Color::Yellow));
}

Line message_line(const ChatMessage& message, std::size_t max_content_bytes) {
    const Color color = message.role == "user" ? Color::Green : Color::Blue;
    std::string text = upper_case(message.role) + ": ";
    text.append(utf8_prefix(message.content, max_content_bytes));
    return Line(std::move(text), tui::fg(color));
}

} // namespace varnel
