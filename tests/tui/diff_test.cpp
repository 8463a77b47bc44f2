/*
 * Tests diff, which turns the change from one Buffer to the next into the bytes sent to a
 * terminal: cursor moves, SGR colour and modifier codes, and printed clusters. Fixed cases pin
 * down the exact bytes. The rest feed the bytes into ScreenModel, a small terminal model, and
 * compare what it then shows with the buffer. shown_after first replays a diff from blank to the
 * earlier frame and then the diff under test on the same model. A random run of frames, and a
 * model that measures non-ASCII widths differently, check that the output stays right over time
 * and in place.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/terminal.h"
#include "tui/width.h"

namespace varnel::tui {
namespace {

Buffer blank(std::uint16_t width, std::uint16_t height) { return Buffer(Rect{0, 0, width, height}); }

// Identical buffers give an empty string, with not even a reset code, whether they hold wide,
// styled text or nothing.
TEST(Diff, UnchangedFrameSendsNothing) {
    Buffer frame = blank(80, 24);
    frame.set_string(0, 0, "Hello \u4E2D\u6587 \U0001F916", 80, fg(Color::Red).with(Bold));
    EXPECT_EQ(diff(frame, frame), "");
    EXPECT_EQ(diff(blank(80, 24), blank(80, 24)), "");
}

TEST(Diff, WritesOnlyChangedCellsWithMinimalMovesAndColours) {
    struct Case {
        const char* name;
        void (*draw)(Buffer&);
        std::string expected;
    };
    // Cursor positions are 1-based as row;column, so cell (3,2) is sent as 3;4. Adjacent changed
    // cells share one move. Colour codes are sent only for attributes that differ from the
    // previous cell, and a run that ends styled gets a trailing 0. Bold and dim both turn off with
    // 22, so going from bold to dim sends 22 and then 2.
    const Case cases[] = {
        {"one cell", [](Buffer& b) { b.set_string(3, 2, "x", 1, {}); }, "\x1b[3;4Hx"},
        {"neighbours share one move", [](Buffer& b) { b.set_string(0, 0, "ab", 2, {}); }, "\x1b[1;1Hab"},
        {"a gap needs a second move",
         [](Buffer& b) {
             b.set_string(0, 0, "a", 1, {});
             b.set_string(2, 0, "b", 1, {});
         },
         "\x1b[1;1Ha\x1b[1;3Hb"},
        {"the next row needs a move", [](Buffer& b) { b.set_string(7, 0, "a", 1, {}), b.set_string(0, 1, "b", 1, {}); },
         "\x1b[1;8Ha\x1b[2;1Hb"},
        {"one colour change for a run", [](Buffer& b) { b.set_string(0, 0, "abc", 3, fg(Color::Red)); },
         "\x1b[1;1H\x1b[31mabc\x1b[0m"},
        {"only the part that changes",
         [](Buffer& b) {
             b.set_string(0, 0, "a", 1, fg(Color::Red).with_bg(Color::Blue));
             b.set_string(1, 0, "b", 1, fg(Color::Green).with_bg(Color::Blue));
         },
         "\x1b[1;1H\x1b[31;44ma\x1b[32mb\x1b[0m"},
        {"bright colours",
         [](Buffer& b) { b.set_string(0, 0, "a", 1, fg(Color::White).with_bg(Color::LightRed)); },
         "\x1b[1;1H\x1b[97;101ma\x1b[0m"},
        {"gray and black",
         [](Buffer& b) { b.set_string(0, 0, "a", 1, fg(Color::Black).with_bg(Color::Gray)); },
         "\x1b[1;1H\x1b[30;47ma\x1b[0m"},
        {"back to the default colour",
         [](Buffer& b) {
             b.set_string(0, 0, "a", 1, fg(Color::Red).with_bg(Color::Blue));
             b.set_string(1, 0, "b", 1, Style{}.with_bg(Color::Blue));
         },
         "\x1b[1;1H\x1b[31;44ma\x1b[39mb\x1b[0m"},
        {"back to no look at all",
         [](Buffer& b) {
             b.set_string(0, 0, "a", 1, fg(Color::Red).with(Bold));
             b.set_string(1, 0, "b", 1, {});
         },
         "\x1b[1;1H\x1b[1;31ma\x1b[0mb"},
        {"bold to dim",
         [](Buffer& b) {
             b.set_string(0, 0, "a", 1, Style{}.with(Bold).with(Reversed));
             b.set_string(1, 0, "b", 1, Style{}.with(Dim).with(Reversed));
         },
         "\x1b[1;1H\x1b[1;7ma\x1b[22;2mb\x1b[0m"},
        {"reversed removed", [](Buffer& b) {
             b.set_string(0, 0, "a", 1, Style{}.with(Dim).with(Reversed));
             b.set_string(1, 0, "b", 1, Style{}.with(Dim));
         },
         "\x1b[1;1H\x1b[2;7ma\x1b[27mb\x1b[0m"},
        {"wide character written once", [](Buffer& b) { b.set_string(0, 0, "\u4E2D", 2, {}); }, "\x1b[1;1H\u4E2D"},
        {"cursor follows a wide character", [](Buffer& b) { b.set_string(6, 1, "\U0001F916", 2, {}); },
         "\x1b[2;7H\U0001F916"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer next = blank(8, 3);
        c.draw(next);
        // Each case draws on a blank 8 by 3 frame and is diffed against another blank one, so only
        // the drawn cells produce bytes.
        EXPECT_EQ(diff(blank(8, 3), next), c.expected);
    }
}

// Terminals disagree about the width of some clusters (an emoji with VS16,
// East Asian ambiguous characters), so the cell after any non-ASCII cluster is
// placed with an explicit cursor move instead of trusting the width table.
TEST(Diff, PlacesTheCellAfterANonAsciiClusterExplicitly) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Every non-ASCII cluster, even a narrow one like the bullet, is followed by a new cursor move
    // to the column the buffer gives the next cell. Only ASCII after ASCII runs on without a move.
    const Case cases[] = {
        {"emoji with VS16", "\u26A0\uFE0Fb", "\x1b[1;1H\u26A0\uFE0F\x1b[1;2Hb"},
        {"wide character", "\u4E2Db", "\x1b[1;1H\u4E2D\x1b[1;3Hb"},
        {"wide emoji", "\U0001F916b", "\x1b[1;1H\U0001F916\x1b[1;3Hb"},
        {"combining mark", "e\u0301b", "\x1b[1;1He\u0301\x1b[1;2Hb"},
        {"narrow non-ASCII", "\u2022\u2022", "\x1b[1;1H\u2022\x1b[1;2H\u2022"},
        {"ASCII runs on", "abc", "\x1b[1;1Habc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer next = blank(8, 1);
        next.set_string(0, 0, c.text, 8, {});
        EXPECT_EQ(diff(blank(8, 1), next), c.expected);
    }
}

// ---------------------------------------------------------------------------
// A small model of a terminal that understands what the diff sends: cursor
// positioning, SGR and printing (a character over half of a wide one erases
// the whole wide one, as terminals do). Frames drawn one after another must
// leave the model showing exactly the latest frame.

struct ModelCell {
    // A blank model cell shows a space in the default look, like Cell{}.
    std::string symbol = " ";
    Color fg = Color::Default;
    Color bg = Color::Default;
    std::uint8_t modifiers = NoModifier;
    // Marks the right half of a two-column cluster; print leaves its symbol empty.
    bool continuation = false;
};

// Keeps a cursor, a current pen of colours and modifiers, and a grid of cells. feed parses bytes
// into control sequences and printed clusters and reports the first thing a frame should never do.
// compare and pen_is_default then check the result.
class ScreenModel {
public:
    using WidthRule = std::uint16_t (*)(std::string_view cluster);
    // width_of decides how many columns a printed cluster takes. It defaults to cluster_width, and
    // the disputed-width test swaps in another rule.
    ScreenModel(std::uint16_t width, std::uint16_t height, WidthRule width_of = cluster_width)
        : width_(width), height_(height), cells_(width * height), width_of_(width_of) {}

    [[nodiscard]] const std::string& symbol_at(std::uint16_t x, std::uint16_t y) const { return at(x, y).symbol; }

    // Returns an explanation when the bytes do something a frame never should.
    std::string feed(std::string_view bytes) {
        // Each pass consumes either one escape sequence or one whole grapheme cluster, so a base
        // character is printed together with its combining marks and selectors.
        while (!bytes.empty()) {
            if (bytes[0] == '\x1b') {
                if (bytes.size() < 2 || bytes[1] != '[') return "lone escape";
                std::size_t end = 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
                if (end == bytes.size()) return "unterminated sequence";
                const std::string params(bytes.substr(2, end - 2));
                const char final = bytes[end];
                bytes.remove_prefix(end + 1);
                if (auto error = control(params, final); !error.empty()) return error;
                continue;
            }
            Graphemes graphemes(bytes);
            const std::string_view cluster = graphemes.next();
            bytes.remove_prefix(cluster.size());
            if (auto error = print(cluster); !error.empty()) return error;
        }
        return {};
    }

    // Empty when the model shows `buffer`, else the first difference.
    std::string compare(const Buffer& buffer) const {
        for (std::uint16_t y = 0; y < height_; ++y) {
            for (std::uint16_t x = 0; x < width_; ++x) {
                const ModelCell& shown = at(x, y);
                const Cell& cell = buffer.cell(x, y);
                const std::string where = " at " + std::to_string(x) + "," + std::to_string(y);
                // Continuation flags must match first. Symbol and look are compared only on the
                // first cell of a cluster, because the model leaves its continuation symbol empty.
                if (shown.continuation != cell.continuation) return "continuation" + where;
                if (cell.continuation) continue;
                if (shown.symbol != cell.symbol) return "symbol '" + shown.symbol + "' for '" + cell.symbol + "'" + where;
                if (shown.fg != cell.fg || shown.bg != cell.bg || shown.modifiers != cell.modifiers) return "look" + where;
            }
        }
        return {};
    }

    // Whatever the frame did, the terminal is left drawing in the default look.
    bool pen_is_default() const { return fg_ == Color::Default && bg_ == Color::Default && modifiers_ == NoModifier; }

private:
    // Cells are stored row by row: (x, y) sits at y * width + x, and callers keep x and y inside
    // the grid.
    ModelCell& at(std::uint16_t x, std::uint16_t y) { return cells_[y * width_ + x]; }
    const ModelCell& at(std::uint16_t x, std::uint16_t y) const { return cells_[y * width_ + x]; }

    std::string control(const std::string& params, char final) {
        std::vector<unsigned> values;
        std::size_t start = 0;
        if (!params.empty() && params[0] == '?') return {}; // modes: synchronized update, cursor
        // Splits on ';' and reads an empty field as 0. The <= bound gives one more value after a
        // trailing ';' and turns an empty parameter string into a single 0.
        while (start <= params.size()) {
            const std::size_t end = std::min(params.find(';', start), params.size());
            values.push_back(end == start ? 0 : static_cast<unsigned>(std::stoul(params.substr(start, end - start))));
            start = end + 1;
        }
        switch (final) {
        case 'H':
            // A row of 0 wraps around as unsigned and so fails the bounds check below; a missing
            // column means column 1.
            cursor_y_ = values.at(0) - 1;
            cursor_x_ = values.size() > 1 ? values[1] - 1 : 0;
            return cursor_x_ < width_ && cursor_y_ < height_ ? "" : "cursor moved off the screen";
        case 'J':
            // Clears every cell to blank but leaves the cursor and pen as they are.
            cells_.assign(cells_.size(), ModelCell{});
            return {};
        case 'm':
            // Applies each SGR code in order: 0 resets the pen, and 22 clears bold and dim
            // together. 30 to 37 and 40 to 47 become Color values 0 to 7, and 90 to 97 and 100 to
            // 107 become values 8 to 15. Any other code fails the frame.
            for (const unsigned v : values) {
                if (v == 0) fg_ = bg_ = Color::Default, modifiers_ = NoModifier;
                else if (v == 1) modifiers_ |= Bold;
                else if (v == 2) modifiers_ |= Dim;
                else if (v == 7) modifiers_ |= Reversed;
                else if (v == 22) modifiers_ &= static_cast<std::uint8_t>(~(Bold | Dim));
                else if (v == 27) modifiers_ &= static_cast<std::uint8_t>(~Reversed);
                else if (v >= 30 && v <= 37) fg_ = static_cast<Color>(v - 30);
                else if (v >= 90 && v <= 97) fg_ = static_cast<Color>(v - 90 + 8);
                else if (v == 39) fg_ = Color::Default;
                else if (v >= 40 && v <= 47) bg_ = static_cast<Color>(v - 40);
                else if (v >= 100 && v <= 107) bg_ = static_cast<Color>(v - 100 + 8);
                else if (v == 49) bg_ = Color::Default;
                else return "unknown SGR " + std::to_string(v);
            }
            return {};
        default:
            return std::string("unexpected sequence ") + final;
        }
    }

    // Printing over either half of a wide cluster clears all of it. Over the continuation, the
    // left half's symbol becomes a space; over the left half, the continuation to its right
    // becomes a blank cell.
    void erase_wide_at(std::uint16_t x, std::uint16_t y) {
        if (at(x, y).continuation) {
            at(x, y) = ModelCell{};
            if (x > 0) at(static_cast<std::uint16_t>(x - 1), y).symbol = " ";
        } else if (x + 1 < width_ && at(static_cast<std::uint16_t>(x + 1), y).continuation) {
            at(static_cast<std::uint16_t>(x + 1), y) = ModelCell{};
        }
    }

    std::string print(std::string_view cluster) {
        // A frame must never print a cluster that the model measures as zero columns, or one that
        // runs past the right edge.
        const std::uint16_t width = width_of_(cluster);
        if (width == 0) return "a control or zero-width character was printed";
        if (cursor_x_ + width > width_) return "printed past the right edge";
        const auto x = static_cast<std::uint16_t>(cursor_x_);
        const auto y = static_cast<std::uint16_t>(cursor_y_);
        // Both cells of a wide print are cleared of any wide cluster they cut. For example, a wide
        // cluster printed at column 1 over wide pairs at 0-1 and 2-3 leaves a space at column 0
        // and a blank cell at column 3.
        erase_wide_at(x, y);
        if (width == 2) erase_wide_at(static_cast<std::uint16_t>(x + 1), y);
        at(x, y) = ModelCell{std::string(cluster), fg_, bg_, modifiers_, false};
        if (width == 2) at(static_cast<std::uint16_t>(x + 1), y) = ModelCell{"", fg_, bg_, modifiers_, true};
        // The cursor moves by the model's width, so under a differing width rule later text lands
        // elsewhere unless the diff moves the cursor.
        cursor_x_ += width;
        return {};
    }

    std::uint16_t width_;
    std::uint16_t height_;
    std::vector<ModelCell> cells_;
    WidthRule width_of_;
    // Cursor and pen persist across feed calls, so each frame starts where the previous one
    // stopped.
    unsigned cursor_x_ = 0;
    unsigned cursor_y_ = 0;
    Color fg_ = Color::Default;
    Color bg_ = Color::Default;
    std::uint8_t modifiers_ = NoModifier;
};

// Shows `buffer`, drawn over `previous`, on a screen that showed `previous`:
// empty when the screen then shows exactly `buffer`, else what went wrong.
std::string shown_after(const Buffer& previous, const Buffer& buffer) {
    const Rect area = buffer.area();
    ScreenModel screen(area.width, area.height);
    const Buffer blank_screen(area);
    // Drawing the earlier frame first gives the model the same wide clusters and continuations as
    // the buffer before the write under test.
    if (auto error = screen.feed(diff(blank_screen, previous)); !error.empty()) return error;
    if (auto error = screen.feed(diff(previous, buffer)); !error.empty()) return error;
    if (!screen.pen_is_default()) return "the pen was left changed";
    return screen.compare(buffer);
}

// Whatever is written over one half of a wide cluster, by whichever write,
// the buffer blanks its other half, so the screen never shows half a
// character, and the diff sends just the cells that changed.
TEST(Diff, WritesOverHalfOfAWideCluster) {
    enum class Write { String, Ascii, Fill };
    struct Case {
        const char* name;
        Write by;
        std::string before;
        std::uint16_t x;
        std::string text;  // for Fill, one glyph written over `width` columns
        std::string after; // the 4-column row
        std::string bytes; // what the diff sends
        std::uint16_t width = 0;
    };
    // A write that cuts a wide cluster blanks its other half, and the diff sends those blanks too.
    // Writing x at column 1 over the pair at 0-1 turns column 0 into a space, so the bytes begin "
    // x". The same cluster written again sends nothing, and set_ascii stops at the first control
    // byte. For Fill, width is how many columns the glyph covers.
    const Case cases[] = {
        {"narrow pair over a wide one", Write::String, "\u4E2D", 0, "ab", "ab  ", "\x1b[1;1Hab"},
        {"narrow over its left half", Write::String, "\u4E2D\u6587", 0, "x", "x \u6587", "\x1b[1;1Hx "},
        {"narrow over its right half", Write::String, "\u4E2D\u6587", 1, "x", " x\u6587", "\x1b[1;1H x"},
        {"wide over narrow ones", Write::String, "abc", 0, "\u6587", "\u6587c ", "\x1b[1;1H\u6587"},
        {"wide straddling two wide", Write::String, "\u4E2D\u6587", 1, "\U0001F916", " \U0001F916 ",
         "\x1b[1;1H \U0001F916\x1b[1;4H "},
        {"wide over narrow then the left half of wide", Write::String, "ab\u4E2D", 1, "\u6587", "a\u6587 ",
         "\x1b[1;2H\u6587\x1b[1;4H "},
        {"wide exactly over wide", Write::String, "\u4E2D\u6587", 2, "\U0001F916", "\u4E2D\U0001F916",
         "\x1b[1;3H\U0001F916"},
        {"the same wide cluster again", Write::String, "\u4E2D", 0, "\u4E2D", "\u4E2D  ", ""},
        {"an ASCII run over both halves", Write::Ascii, "\u4E2D", 0, "ab", "ab  ", "\x1b[1;1Hab"},
        {"an ASCII run over two right and left halves", Write::Ascii, "\u4E2D\u6587", 1, "xy", " xy ",
         "\x1b[1;1H xy "},
        {"an ASCII run ends at a control byte", Write::Ascii, "\u4E2D\u6587", 1, "x\x1b[2J", " x\u6587",
         "\x1b[1;1H x"},
        {"a border over two right and left halves", Write::Fill, "\u4E2D\u6587", 1, "\u2500",
         " \u2500\u2500 ", "\x1b[1;1H \u2500\x1b[1;3H\u2500\x1b[1;4H ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer before = blank(4, 1);
        before.set_string(0, 0, c.before, 4, {});
        Buffer after = before;
        switch (c.by) {
        case Write::String: after.set_string(c.x, 0, c.text, 4, {}); break;
        case Write::Ascii: after.set_ascii(c.x, 0, c.text, 4, {}); break;
        case Write::Fill: after.fill(Rect{c.x, 0, c.width, 1}, to_glyph(c.text), {}); break;
        }
        EXPECT_EQ(after.lines(), std::vector<std::string>{c.after});
        // The cell right of a wide cluster is its continuation, and no other is.
        EXPECT_FALSE(after.cell(0, 0).continuation);
        for (std::uint16_t x = 1; x < 4; ++x) {
            const bool after_wide = cluster_width(after.cell(static_cast<std::uint16_t>(x - 1), 0).symbol) == 2;
            EXPECT_EQ(after.cell(x, 0).continuation, after_wide) << x;
        }
        EXPECT_EQ(diff(before, after), c.bytes);
        // The model applies its own erase rules to the cut clusters, so this checks that the bytes
        // and the buffer agree about the final row.
        EXPECT_EQ(shown_after(before, after), "");
    }
}

// Every cell got there through a glyph, so the diff sends the cells as they
// are: whatever text is written, by whichever write, the terminal sees
// nothing but printable clusters, cursor moves and colours.
TEST(Diff, HostileTextReachesTheTerminalAsPrintableClustersOnly) {
    // Each string is written three ways, by set_string, set_glyph and fill, each on its own row.
    // The model rejects a lone escape, an unknown sequence, a zero-width print and an off-screen
    // move, so an empty result means only printable clusters arrived.
    const std::string hostile[] = {"\x1b",   "\x1b[2J", "\x1b]0;title\x07", "\n",   "\r",     "\r\n", "\x07",
                                   "\x7f",   "\u009B",  "\u0085",           "\xc2", "\xff",   "a\x1b", "ab",
                                   "\u200B", "\u4E2D"};
    for (const std::string& text : hostile) {
        SCOPED_TRACE(testing::PrintToString(text));
        Buffer next = blank(4, 3);
        next.set_string(0, 0, text, 4, {});
        next.set_glyph(0, 1, to_glyph(text), {});
        next.fill(Rect{0, 2, 4, 1}, to_glyph(text), {});
        EXPECT_EQ(shown_after(blank(4, 3), next), "");
    }
}

TEST(Diff, SuccessiveFramesLeaveTheScreenShowingTheLatest) {
    // The words mix ASCII, wide, combining and VS16 clusters, an invalid byte and an escape
    // sequence. The colours include nullopt, which leaves a cell's colour as it is, and Default,
    // which sets it.
    const std::vector<std::string> words = {"a", "bc", " ", "\u4E2D", "\U0001F916", "e\u0301", "x\u4E2Dy", "\x1b[7m",
                                            "\u26A0\uFE0F", "\xff", "long words here"};
    const std::vector<std::optional<Color>> colours = {std::nullopt, Color::Default, Color::Red, Color::Gray,
                                                                 Color::White};
    // A fixed seed makes every run draw the same 400 frames, so a frame number in a failure can be
    // replayed.
    std::mt19937 random(20240601);
    // pick(n) returns an index from 0 to n - 1.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    constexpr std::uint16_t W = 12, H = 4;
    ScreenModel screen(W, H);
    Buffer previous = blank(W, H);
    Buffer next = blank(W, H);
    for (int frame = 0; frame < 400; ++frame) {
        // Half the frames start from the last one (few changes), half from scratch.
        if (frame % 2 == 0) next.reset();
        for (std::size_t n = pick(8); n > 0; --n) {
            Style style;
            style.fg = colours[pick(colours.size())];
            style.bg = colours[pick(colours.size())];
            // Any value from 0 to 7 is used as the modifier bits to add.
            style.add_modifiers = static_cast<std::uint8_t>(pick(8));
            const auto x = static_cast<std::uint16_t>(pick(W));
            const auto y = static_cast<std::uint16_t>(pick(H));
            if (pick(4) == 0) {
                // Some changes only restyle part of a row without new symbols, so the diff must
                // also catch changes of look alone.
                next.set_style(Rect{x, y, static_cast<std::uint16_t>(pick(W)), 1}, style);
            } else {
                // max_width ranges from 0 to W, so words get cut at random points and wide ones
                // get dropped at the limit.
                next.set_string(x, y, words[pick(words.size())], static_cast<std::uint16_t>(pick(W + 1)), style);
            }
        }
        const std::string bytes = diff(previous, next);
        // One model lives through all frames, so anything a diff leaves wrong carries into the
        // comparisons of later frames.
        ASSERT_EQ(screen.feed(bytes), "") << "frame " << frame;
        ASSERT_EQ(screen.compare(next), "") << "frame " << frame;
        ASSERT_TRUE(screen.pen_is_default()) << "frame " << frame;
        // The frame just shown becomes the base of the next diff, matching what the model now
        // holds.
        previous = next;
    }
}

// A terminal that measures every non-ASCII cluster the other way round
// (narrow ones wide, wide ones narrow) still shows all the plain text of a
// frame in its place.
TEST(Diff, TextAfterAClusterOfDisputedWidthStaysInPlace) {
    // Non-ASCII clusters of width 1 count as 2 and those of width 2 count as 1; ASCII and
    // zero-width clusters keep their width.
    const auto disputed = [](std::string_view cluster) -> std::uint16_t {
        const std::uint16_t width = cluster_width(cluster);
        if (width == 0 || static_cast<unsigned char>(cluster[0]) < 0x80) return width;
        return width == 1 ? 2 : 1;
    };
    const std::vector<std::string> rows = {"\u26A0\uFE0F  Warning", "\u4E2D\u6587 text \u4E2D!", "e\u0301 \u2022 ok",
                                           "\U0001F916 Varnel x"};
    constexpr std::uint16_t W = 20, H = 4;
    ScreenModel screen(W, H, disputed);
    Buffer previous = blank(W, H);
    // Each frame appends a different tail, so later frames change the cells after disputed
    // clusters on a screen the earlier frames already drew.
    for (const std::string_view tail : {"", "s", "??"}) {
        Buffer next = blank(W, H);
        for (std::uint16_t y = 0; y < H; ++y) next.set_string(0, y, rows[y] + std::string(tail), W, {});
        ASSERT_EQ(screen.feed(diff(previous, next)), "");
        for (std::uint16_t y = 0; y < H; ++y) {
            for (std::uint16_t x = 0; x < W; ++x) {
                const std::string_view symbol = next.cell(x, y).symbol;
                // Only single-byte symbols other than space are checked. Where a disputed cluster
                // lands depends on the width rule, but ASCII text must sit at its buffer column,
                // which the cursor move after every non-ASCII cluster ensures.
                if (symbol.size() != 1 || symbol == " ") continue;
                EXPECT_EQ(screen.symbol_at(x, y), symbol) << "at " << x << "," << y << " after '" << tail << "'";
            }
        }
        previous = next;
    }
}

} // namespace
} // namespace varnel::tui
