/*
 * Tests the paragraph widget: placement, alignment and cutting of lines, and defusing of control
 * and invalid bytes. It also covers wide characters, word wrapping with and without kept
 * indentation, very long input, text kept alive in copied lines, span styles across rows, and the
 * base style under the block and text. The helpers text and spans build paragraphs from plain
 * strings or styled spans, and each test renders into a fresh buffer and compares rows.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture.h"
#include "tui/widgets.h"

namespace varnel::tui {
namespace {

using testing::Lines;
using testing::render;

// Each string becomes one Line through lines.assign, so one string gives one source line before
// any wrapping.
Paragraph text(const std::vector<std::string>& rows, bool wrap = false, Alignment alignment = Alignment::Left) {
    Paragraph paragraph;
    paragraph.lines.assign(rows.begin(), rows.end());
    paragraph.wrap = wrap;
    paragraph.alignment = alignment;
    return paragraph;
}

// Joins styled spans into a single Line, which is drawn as one source line.
Line spans(std::vector<Span> parts) {
    Line line;
    line.spans = std::move(parts);
    return line;
}

TEST(ParagraphRender, PlacesAndCutsLines) {
    struct Case {
        const char* name;
        Paragraph paragraph;
        std::uint16_t width;
        std::uint16_t height;
        Lines expected;
    };
    // Worked numbers: "abc" centred in 8 leaves 5 spare columns, 2 on the left and 3 on the right.
    // Two wide characters (4 columns) in 7 leave 3, with 1 on the left and 2 on the right. "\xc3("
    // is a cut sequence followed by "(", so it becomes one replacement character and then "(".
    const std::vector<Case> cases = {
        {"left, cut at the edge", text({"abcdefgh", "ab"}), 5, 3, {"abcde", "ab   ", "     "}},
        {"rows below the area are not drawn", text({"1", "2", "3", "4"}), 2, 2, {"1 ", "2 "}},
        {"centred, odd space goes right", text({"abc"}, false, Alignment::Center), 8, 1, {"  abc   "}},
        {"centred and too wide: cut at the right", text({"abcdefgh"}, false, Alignment::Center), 5, 1, {"abcde"}},
        {"line feeds start no row", text({"ab\ncd\r\nef"}), 8, 2, {"abcdef  ", "        "}},
        {"escape sequences are defused", text({"\x1b[2J\x1b]0;t\x07x\u009B1m"}), 10, 1, {"[2J]0;tx1m"}},
        {"invalid bytes", text({"a\xc3("}), 4, 1, {"a\uFFFD( "}},
        {"wide character not drawn half", text({"ab\u4E2D"}), 3, 1, {"ab "}},
        {"wide characters centred", text({"\u4E2D\u6587"}, false, Alignment::Center), 7, 1, {" \u4E2D\u6587  "}},
        {"spans follow each other", [] {
             Paragraph paragraph;
             // The empty first line still takes a row. The second line's spans run on one row, and
             // the line feed inside a span is dropped.
             paragraph.lines = {Line{}, spans({{"ab", {}}, {"c\nd", {}}})};
             return paragraph;
         }(), 4, 2, {"    ", "abcd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.paragraph, c.width, c.height).lines(), c.expected);
    }
}

TEST(ParagraphRender, WordWrapWithTrimming) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::uint16_t width;
        Lines expected;
        // A block of code keeps its indentation: the white space a line
        // starts with stays on its first row, and only there.
        bool keep_indent = false;
    };
    // Worked example: in "a verylongwordhere b" at width 10, the 16-column word does not fit after
    // "a ", so it starts row 2 and is cut at 10 columns. Its rest "rdhere" then shares row 3 with
    // " b". With kept indentation, "    abcd ef" needs 8 columns for indent plus word in 6, so it
    // breaks inside the word.
    const std::vector<Case> cases = {
        {"breaks between words", {"The quick brown fox jumps"}, 10, {"The quick ", "brown fox ", "jumps     "}},
        {"leading white space dropped", {"   indented text here"}, 10, {"indented  ", "text here ", ""}},
        {"white space at a break dropped", {"abcde     fghij"}, 7, {"abcde  ", "fghij  ", ""}},
        {"a word wider than the row is broken", {"a verylongwordhere b"}, 10, {"a         ", "verylongwo", "rdhere b  "}},
        {"white space after a broken word dropped", {"abcdefgh  ij"}, 4, {"abcd", "efgh", "ij  "}},
        {"wide characters break by cluster", {"\u4E2D\u6587\u4E2D\u6587\u4E2D"}, 5,
         {"\u4E2D\u6587 ", "\u4E2D\u6587 ", "\u4E2D   "}},
        {"empty lines keep their row", {"one", "", "two"}, 5, {"one  ", "     ", "two  "}},
        {"a line of spaces is an empty row", {"   ", "x"}, 5, {"     ", "x    ", ""}},
        {"line feeds start no row", {"one\ntwo three"}, 8, {"onetwo  ", "three   ", ""}},
        {"rows below the area are not drawn", {"a b c d e f g"}, 1, {"a", "b", "c"}},
        {"exact fit", {"abcd efgh"}, 4, {"abcd", "efgh", ""}},
        {"no-break space holds words together", {"ab\u00A0cd ef"}, 5, {"ab\u00A0cd", "ef   ", ""}},
        {"indentation kept on the first row only", {"   indented text  here"}, 12, {"   indented ", "text  here  ", ""},
         true},
        {"kept indentation wider than the row with its word: broken inside", {"    abcd ef"}, 6,
         {"    ab", "cd ef ", ""}, true},
        {"each line keeps its own", {"  a", "\tb", " c"}, 4, {"  a ", "b   ", " c  "}, true},
        {"a kept line of spaces is an empty row", {"   ", "x"}, 5, {"     ", "x    ", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines expected = c.expected;
        // An empty expected row stands for a blank row of the full width, so cases that wrap to
        // fewer than three rows can write "".
        for (auto& row : expected) {
            if (row.empty()) row.assign(c.width, ' ');
        }
        Paragraph paragraph = text(c.lines, true);
        paragraph.keep_indent = c.keep_indent;
        // Every case renders three rows high, which is why a longer text shows only its first
        // three wrapped rows.
        EXPECT_EQ(render(paragraph, c.width, 3).lines(), expected);
    }
}

// Only what can be shown of a very long line is looked at; the picture is the
// same as for the line's beginning.
TEST(ParagraphRender, VeryLongLines) {
    std::string long_line;
    // Each word is "word" plus a digit cycling 0 to 9 and a space, so 12 columns hold exactly two
    // words per row.
    for (int i = 0; i < 100'000; ++i) long_line += "word" + std::to_string(i % 10) + " ";
    EXPECT_EQ(render(text({long_line}, true), 12, 3).lines(), (Lines{"word0 word1 ", "word2 word3 ", "word4 word5 "}));
    EXPECT_EQ(render(text({long_line}, false, Alignment::Center), 8, 1).lines(), (Lines{"word0 wo"}));

    // A word longer than all that can be shown still breaks as a whole one does.
    const std::string ending = "ab cdefghij" + std::string(100'000, 'k');
    // "ab" fills the first row. The 100,008-byte word starts a new row and is cut every 4 columns,
    // giving "cdef" and "ghij".
    EXPECT_EQ(render(text({ending}, true), 4, 3).lines(), (Lines{"ab  ", "cdef", "ghij"}));
    // A line that ends exactly at the right edge still fits on one row.
    EXPECT_EQ(render(text({"ab cd"}, true), 5, 1).lines(), (Lines{"ab cd"}));
}

// Text handed over as a std::string is kept by its line, also in copies made
// before the original is gone; a string literal or a view is borrowed.
TEST(ParagraphRender, KeptTextOutlivesTheParagraphItCameIn) {
    Paragraph copy;
    {
        Paragraph original;
        // The std::string temporaries are owned by the line, while "borrowed" is a string literal
        // with static storage. The copy made inside the scope is rendered after the original is
        // gone.
        original.lines.push_back(Line(std::string("short")).append(std::string(40, 'x')));
        original.lines.emplace_back("borrowed");
        copy = original;
    }
    EXPECT_EQ(render(copy, 8, 2).lines(), (Lines{"shortxxx", "borrowed"}));
}

TEST(ParagraphRender, WrappedRowsAreCentredOnTheirOwnWidth) {
    // Each wrapped row is centred by itself: "ab" in 6 gets 2 spaces on each side, and "cdefg"
    // gets 0 on the left and 1 on the right.
    EXPECT_EQ(render(text({"ab cdefg"}, true, Alignment::Center), 6, 2).lines(), (Lines{"  ab  ", "cdefg "}));
}

TEST(ParagraphRender, SpansKeepTheirStylesAcrossRows) {
    Paragraph paragraph = text({}, true);
    // The base style Dim lies under the spans. "USER: " shows green (2) and bold, and the other
    // cells, including the blank second row, show dim.
    paragraph.lines = {spans({{"USER: ", fg(Color::Green).with(Bold)}, {"hi there", {}}})};
    paragraph.style = Style{}.with(Dim);
    const Buffer buffer = render(paragraph, 9, 2);
    EXPECT_EQ(buffer.lines(), (Lines{"USER: hi ", "there    "}));
    EXPECT_EQ(testing::fg_row(buffer, 0), "222222...");
    EXPECT_EQ(testing::modifier_row(buffer, 0), "bbbbbbddd");
    EXPECT_EQ(testing::modifier_row(buffer, 1), "ddddddddd");
}

// Spans cut from one text lie side by side in memory; each keeps its own
// style all the same.
TEST(ParagraphRender, SpansOfOneTextKeepTheirOwnStyles) {
    const std::string text = "abcdef";
    Paragraph paragraph;
    // The three views point into one string back to back. The middle one must keep the default
    // colour, in both the unwrapped and the wrapped path.
    paragraph.lines = {spans({{std::string_view(text).substr(0, 2), fg(Color::Green)},
                              {std::string_view(text).substr(2, 2), {}},
                              {std::string_view(text).substr(4), fg(Color::Green)}})};
    for (const bool wrap : {false, true}) {
        paragraph.wrap = wrap;
        const Buffer buffer = render(paragraph, 7, 1);
        EXPECT_EQ(buffer.lines(), (Lines{"abcdef "}));
        EXPECT_EQ(testing::fg_row(buffer, 0), "22..22.");
    }
}

// The base style covers the whole area, padding and borders included, then
// the block is drawn over it, then the text.
TEST(ParagraphRender, BaseStyleUnderBlockAndText) {
    // Padding of 1 on each side leaves 10 columns, so "Help | Esc: Quit" is cut to "Help | Esc".
    // Black (0) on gray (7) still covers the padding and the empty rows.
    Paragraph bar = text({"Help | Esc: Quit"});
    bar.style = fg(Color::Black).with_bg(Color::Gray);
    bar.block = Block{};
    bar.block->padding_left = 1;
    bar.block->padding_right = 1;
    Buffer buffer = render(bar, 12, 3);
    EXPECT_EQ(buffer.lines(), (Lines{" Help | Esc ", "            ", "            "}));
    for (std::uint16_t y = 0; y < 3; ++y) {
        EXPECT_EQ(testing::fg_row(buffer, y), "000000000000");
        EXPECT_EQ(testing::bg_row(buffer, y), "777777777777");
    }

    Paragraph warning = text({"Too small!"}, false, Alignment::Center);
    warning.style = fg(Color::Red).with(Bold);
    Block block;
    block.borders = true;
    block.border_style = fg(Color::Red);
    block.title = "\u26A0\uFE0F  Warning";
    warning.block = block;
    // The title is 10 columns wide: the warning sign with selector takes 1, then two spaces and
    // "Warning". The 14 inner columns centre the 10-column "Too small!" with 2 on each side. The
    // border cells are red (1) and, like the text, bold from the base style.
    buffer = render(warning, 16, 4);
    EXPECT_EQ(buffer.lines(), (Lines{"┌\u26A0\uFE0F  Warning────┐", "│  Too small!  │", "│              │",
                                     "└──────────────┘"}));
    for (std::uint16_t y = 0; y < 4; ++y) {
        EXPECT_EQ(testing::fg_row(buffer, y), std::string(16, '1'));
        EXPECT_EQ(testing::modifier_row(buffer, y), std::string(16, 'b'));
    }
}

TEST(ParagraphRender, WrapsInsideBorderAndPadding) {
    Paragraph paragraph = text({"one two three"}, true);
    Block block;
    block.borders = true;
    block.padding_left = 1;
    block.padding_right = 1;
    paragraph.block = block;
    // Nine columns less 2 border and 2 padding leave 5 columns, so each word takes its own row in
    // the 3 inner rows.
    EXPECT_EQ(render(paragraph, 9, 5).lines(),
              (Lines{"┌───────┐", "│ one   │", "│ two   │", "│ three │", "└───────┘"}));
}

} // namespace
} // namespace varnel::tui
