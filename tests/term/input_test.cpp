#include "term/input.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnel::term {
namespace {

// --- Describing results, so that a failing case shows what came out --------

std::string describe(const KeyCode& code) {
    switch (code.name) {
    case KeyName::Char: {
        if (code.ch > 0x20 && code.ch < 0x7F) return std::string("'") + static_cast<char>(code.ch) + "'";
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code.ch));
        return text;
    }
    case KeyName::Backspace: return "Backspace";
    case KeyName::Enter: return "Enter";
    case KeyName::Left: return "Left";
    case KeyName::Right: return "Right";
    case KeyName::Up: return "Up";
    case KeyName::Down: return "Down";
    case KeyName::Home: return "Home";
    case KeyName::End: return "End";
    case KeyName::PageUp: return "PageUp";
    case KeyName::PageDown: return "PageDown";
    case KeyName::Tab: return "Tab";
    case KeyName::BackTab: return "BackTab";
    case KeyName::Delete: return "Delete";
    case KeyName::Insert: return "Insert";
    case KeyName::F: return "F" + std::to_string(code.function);
    case KeyName::Esc: return "Esc";
    }
    return "?";
}

std::string describe(const Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        std::string text = "key ";
        if (key->modifiers.ctrl) text += "Ctrl+";
        if (key->modifiers.alt) text += "Alt+";
        if (key->modifiers.shift) text += "Shift+";
        text += describe(key->code);
        if (key->kind == KeyKind::Repeat) text += " repeat";
        if (key->kind == KeyKind::Release) text += " release";
        return text;
    }
    if (std::holds_alternative<MouseEvent>(event)) return "mouse";
    if (const auto* focus = std::get_if<FocusEvent>(&event)) return focus->gained ? "focus gained" : "focus lost";
    if (std::holds_alternative<ResizeEvent>(event)) return "resize";
    return "other sequence";
}

std::string describe(const DecodeResult& result) {
    if (std::holds_alternative<NeedMore>(result)) return "need more";
    if (const auto* dropped = std::get_if<Drop>(&result)) return "drop " + std::to_string(dropped->count);
    if (const auto* start = std::get_if<PasteStart>(&result)) return "paste start using " + std::to_string(start->used);
    const auto& decoded = std::get<Decoded>(result);
    return describe(decoded.event) + " using " + std::to_string(decoded.used);
}

// --- Building expected results --------------------------------------------

constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers ALT{.alt = true};

DecodeResult key(KeyCode code, std::size_t used, Modifiers modifiers = NONE, KeyKind kind = KeyKind::Press) {
    return Decoded{KeyEvent{code, modifiers, kind}, used};
}
DecodeResult named(KeyName name, std::size_t used, Modifiers modifiers = NONE) {
    return key(KeyCode::named(name), used, modifiers);
}
DecodeResult character(char32_t c, std::size_t used, Modifiers modifiers = NONE) {
    return key(KeyCode::character(c), used, modifiers);
}
DecodeResult function(std::uint8_t n, std::size_t used, Modifiers modifiers = NONE) {
    return key(KeyCode::function_key(n), used, modifiers);
}
DecodeResult mouse(std::size_t used) { return Decoded{MouseEvent{}, used}; }
DecodeResult focus(bool gained, std::size_t used) { return Decoded{FocusEvent{gained}, used}; }
DecodeResult other(std::size_t used) { return Decoded{OtherSequence{}, used}; }
DecodeResult drop(std::size_t count) { return Drop{count}; }
DecodeResult paste_start(std::size_t used) { return PasteStart{used}; }
const DecodeResult need_more = NeedMore{};

struct Case {
    std::string bytes;
    DecodeResult expected;
    bool more_may_follow = true;
};

std::string printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1b) {
            text += "ESC ";
        } else if (b >= 0x20 && b < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            text += hex;
        }
    }
    return text;
}

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decode(c.bytes, c.more_may_follow)), describe(c.expected))
            << "bytes: " << printable(c.bytes) << (c.more_may_follow ? " (more may follow)" : " (nothing follows)");
    }
}

// --- Keys ------------------------------------------------------------------

TEST(Decode, Characters) {
    expect_cases({
        {"a", character('a', 1)},
        {"abc", character('a', 1)},
        {" ", character(' ', 1)},
        {"~", character('~', 1)},
        {"\xc3\xa9", character(U'é', 2)},
        {"\xe2\x82\xac!", character(U'€', 3)},
        {"\xf0\x9f\x98\x80", character(U'😀', 4)},
        {"\xf4\x8f\xbf\xbf", character(U'\U0010FFFF', 4)},
    });
}

TEST(Decode, ControlBytes) {
    expect_cases({
        {"\x7f", named(KeyName::Backspace, 1)},
        {"\x08", named(KeyName::Backspace, 1)},
        {"\r", named(KeyName::Enter, 1)},
        {"\n", named(KeyName::Enter, 1)},
        {"\r\n", named(KeyName::Enter, 1)},
        {"\t", named(KeyName::Tab, 1)},
        {"\x01", character('a', 1, CTRL)},
        {"\x03", character('c', 1, CTRL)},
        {"\x1a", character('z', 1, CTRL)},
        {std::string(1, '\0'), character(' ', 1, CTRL)},
        {"\x1c", character('\\', 1, CTRL)},
        {"\x1d", character(']', 1, CTRL)},
        {"\x1f", character('_', 1, CTRL)},
    });
}

TEST(Decode, EveryFormOfEachNamedKey) {
    expect_cases({
        // Arrows: normal and application cursor mode.
        {"\x1b[A", named(KeyName::Up, 3)},
        {"\x1b[B", named(KeyName::Down, 3)},
        {"\x1b[C", named(KeyName::Right, 3)},
        {"\x1b[D", named(KeyName::Left, 3)},
        {"\x1bOA", named(KeyName::Up, 3)},
        {"\x1bOB", named(KeyName::Down, 3)},
        {"\x1bOC", named(KeyName::Right, 3)},
        {"\x1bOD", named(KeyName::Left, 3)},
        // Home and End in all their forms.
        {"\x1b[H", named(KeyName::Home, 3)},
        {"\x1bOH", named(KeyName::Home, 3)},
        {"\x1b[1~", named(KeyName::Home, 4)},
        {"\x1b[7~", named(KeyName::Home, 4)},
        {"\x1b[F", named(KeyName::End, 3)},
        {"\x1bOF", named(KeyName::End, 3)},
        {"\x1b[4~", named(KeyName::End, 4)},
        {"\x1b[8~", named(KeyName::End, 4)},
        // The editing block.
        {"\x1b[2~", named(KeyName::Insert, 4)},
        {"\x1b[3~", named(KeyName::Delete, 4)},
        {"\x1b[5~", named(KeyName::PageUp, 4)},
        {"\x1b[6~", named(KeyName::PageDown, 4)},
        {"\x1b[Z", named(KeyName::BackTab, 3, SHIFT)},
        // Function keys, with the gaps at 16 and 22.
        {"\x1bOP", function(1, 3)},
        {"\x1bOQ", function(2, 3)},
        {"\x1bOR", function(3, 3)},
        {"\x1bOS", function(4, 3)},
        {"\x1b[11~", function(1, 5)},
        {"\x1b[12~", function(2, 5)},
        {"\x1b[13~", function(3, 5)},
        {"\x1b[14~", function(4, 5)},
        {"\x1b[15~", function(5, 5)},
        {"\x1b[17~", function(6, 5)},
        {"\x1b[18~", function(7, 5)},
        {"\x1b[19~", function(8, 5)},
        {"\x1b[20~", function(9, 5)},
        {"\x1b[21~", function(10, 5)},
        {"\x1b[23~", function(11, 5)},
        {"\x1b[24~", function(12, 5)},
        {"\x1b[16~", other(5)},
        {"\x1b[22~", other(5)},
        {"\x1b[[A", function(1, 4)},
        {"\x1b[[E", function(5, 4)},
        // Keypad in application mode types what is printed on it.
        {"\x1bOM", named(KeyName::Enter, 3)},
        {"\x1bOp", character('0', 3)},
        {"\x1bOy", character('9', 3)},
        {"\x1bOk", character('+', 3)},
        // A sequence is only as long as itself.
        {"\x1b[Aabc", named(KeyName::Up, 3)},
        {"\x1b[3~\x1b[3~", named(KeyName::Delete, 4)},
    });
}

TEST(Decode, Modifiers) {
    expect_cases({
        // xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
        {"\x1b[1;2A", named(KeyName::Up, 6, SHIFT)},
        {"\x1b[1;3B", named(KeyName::Down, 6, ALT)},
        {"\x1b[1;5C", named(KeyName::Right, 6, CTRL)},
        {"\x1b[1;8D", named(KeyName::Left, 6, {.shift = true, .ctrl = true, .alt = true})},
        {"\x1b[1;5H", named(KeyName::Home, 6, CTRL)},
        {"\x1b[3;5~", named(KeyName::Delete, 6, CTRL)},
        {"\x1b[6;2~", named(KeyName::PageDown, 6, SHIFT)},
        {"\x1b[1;2P", function(1, 6, SHIFT)},
        {"\x1b[24;5~", function(12, 7, CTRL)},
        {"\x1bO5A", named(KeyName::Up, 4, CTRL)},
        // rxvt's own forms.
        {"\x1b[a", named(KeyName::Up, 3, SHIFT)},
        {"\x1bOd", named(KeyName::Left, 3, CTRL)},
        {"\x1b[3$", named(KeyName::Delete, 4, SHIFT)},
        {"\x1b[5^", named(KeyName::PageUp, 4, CTRL)},
        {"\x1b[7@", named(KeyName::Home, 4, {.shift = true, .ctrl = true})},
        // Alt as ESC before a key.
        {"\x1b"
         "a",
         character('a', 2, ALT)},
        {"\x1bZ", character('Z', 2, ALT)},
        {"\x1b\xc3\xa9", character(U'é', 3, ALT)},
        {"\x1b\x7f", named(KeyName::Backspace, 2, ALT)},
        {"\x1b\r", named(KeyName::Enter, 2, ALT)},
        {"\x1b\x01", character('a', 2, {.ctrl = true, .alt = true})},
        {"\x1b\x1b[A", named(KeyName::Up, 4, ALT)},
        {"\x1b\x1bOB", named(KeyName::Down, 4, ALT)},
        // Keyboard protocols that report the code point: kitty's CSI u and
        // xterm's modifyOtherKeys, with kitty's event kinds.
        {"\x1b[97;5u", character('a', 7, CTRL)},
        {"\x1b[13u", named(KeyName::Enter, 5)},
        {"\x1b[27u", named(KeyName::Esc, 5)},
        {"\x1b[233u", character(U'é', 6)},
        {"\x1b[97;1:2u", key(KeyCode::character('a'), 9, NONE, KeyKind::Repeat)},
        {"\x1b[1;1:3A", key(KeyCode::named(KeyName::Up), 8, NONE, KeyKind::Release)},
        {"\x1b[27;5;97~", character('a', 10, CTRL)},
        {"\x1b[57399u", other(8)}, // kitty's keypad 0: a code point in the private use area
        {"\x1b[1u", other(4)},     // a control character is not text
    });
}

// --- Everything that is not a key ----------------------------------------------

TEST(Decode, MouseAndFocusReports) {
    expect_cases({
        {"\x1b[M !!", mouse(6)},
        {"\x1b[M\x60\xff\xff", mouse(6)}, // X10 coordinates are raw bytes, not UTF-8
        {"\x1b[<0;10;20M", mouse(11)},
        {"\x1b[<0;10;20m", mouse(11)},
        {"\x1b[<64;300;100M", mouse(14)},
        {"\x1b[32;10;20M", mouse(11)},
        {"\x1b[I", focus(true, 3)},
        {"\x1b[O", focus(false, 3)},
        {"\x1b[M !", need_more},
        {"\x1b[<0;10;2", need_more},
    });
}

TEST(Decode, OtherWellFormedSequences) {
    expect_cases({
        {"\x1b[?1;2c", other(7)},              // device attributes
        {"\x1b[12;40R", other(8)},             // cursor position report
        {"\x1b[201~", other(6)},               // a paste's end, outside a paste
        {"\x1b[E", other(3)},                  // keypad 5
        {"\x1b[0 q", other(5)},                // with an intermediate byte
        {"\x1b[>1;2;3c", other(9)},            // secondary device attributes
        {"\x1b[1;2;3;4;5;6A", other(14)},      // too many parameters for a key
        {"\x1b[99999999999~", other(14)},      // a number too large for anything
        {"\x1bOz", other(3)},
        {"\x1b[[Z", other(4)},
        {"\x1b]11;rgb:0000/0000/0000\x07", other(24)},
        {"\x1b]11;rgb:0000/0000/0000\x1b\\", other(25)},
        {"\x1b]2;t\xc3\xaftle\x07", other(11)},
        {"\x1bP1$r0m\x1b\\", other(9)},
        {"\x1b]11;rgb:0000/0000/0000", need_more},
        {"\x1bP1$r0m\x1b", need_more},
    });
}

// --- Pastes ----------------------------------------------------------------

// The start of a paste is decoded alone; the paste itself is scan_paste's.
TEST(Decode, PasteStart) {
    expect_cases({
        {"\x1b[200~", paste_start(6)},
        {"\x1b[200~text\x1b[201~", paste_start(6)},
        {"\x1b[20", need_more},
        {"\x1b[20", drop(4), false},
        {"\x1b[200;1~", other(8)},
        {"\x1b\x1b[200~", named(KeyName::Esc, 1)}, // an Esc typed just before a paste
    });
}

std::string describe(const PasteEvent& paste) {
    std::string text = "\"";
    text += printable(paste.text);
    text += paste.cut ? "\" cut" : "\"";
    return text;
}

// What a paste's bytes give: its text, with line breaks as "\n" and no
// control byte but Tab; where it ends; what waits for the next read.
TEST(ScanPaste, TextUpToTheEndMarker) {
    const struct {
        std::string bytes;
        bool more_may_follow;
        std::string text;
        std::size_t used;
        bool ended;
    } cases[] = {
        {"hello\x1b[201~after", true, "hello", 11, true},
        {"a\rb\r\nc\nd\r\re\x1b[201~", true, "a\nb\nc\nd\n\ne", 17, true},
        {"col\tumn \xc3\xa9\xe4\xb8\xad", true, "col\tumn \xc3\xa9\xe4\xb8\xad", 13, false},
        // Control bytes, C1 (U+009B) and broken UTF-8 are left out; an ESC
        // that opens no end marker goes alone, what followed it stays text.
        {std::string("a\x00\x07\x7f\xc2\x9b" "b\xff\x1b[31mc\x1b", 15), false, "ab[31mc", 15, false},
        {"\x1b\x1b[201~", true, "", 7, true},
        {"\x1b[201", false, "", 5, false},
        // What the next read may change waits: a cut end marker, a cut
        // character, a CR whose LF may follow.
        {"x\x1b[20", true, "x", 1, false},
        {"x\x1b", true, "x", 1, false},
        {"x\xe4\xb8", true, "x", 1, false},
        {"x\r", true, "x", 1, false},
        // Nothing more is coming: decided as they stand.
        {"x\x1b[20", false, "x", 5, false},
        {"x\xe4\xb8", false, "x", 3, false},
        {"x\r", false, "x\n", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes) + (c.more_may_follow ? " (more may follow)" : " (nothing follows)"));
        PasteEvent paste;
        const PasteScan scan = scan_paste(c.bytes, c.more_may_follow, paste);
        EXPECT_EQ(describe(paste), describe(PasteEvent{c.text}));
        EXPECT_EQ(scan.used, c.used);
        EXPECT_EQ(scan.ended, c.ended);
    }
}

// Past its bound a paste keeps its beginning, whole characters only, and
// the rest is read up to the end marker and dropped.
TEST(ScanPaste, ALongPasteIsCutAtItsBound) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"abcdefgh", "abcde"},
        {"abcd\xc3\xa9", "abcd"},          // no half of 'é'
        {"abcd\xc3\xa9z", "abcd"},         // nothing after the cut, though 'z' would fit
        {"ab\r\ncd\rz", "ab\ncd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        PasteEvent paste;
        const std::string bytes = c.bytes + "\x1b[201~";
        const PasteScan scan = scan_paste(bytes, true, paste, 5);
        EXPECT_EQ(describe(paste), describe(PasteEvent{c.text, true}));
        EXPECT_TRUE(scan.ended);
        EXPECT_EQ(scan.used, bytes.size());
    }
    // Exactly the bound is no cut.
    PasteEvent paste;
    scan_paste("abcde", true, paste, 5);
    EXPECT_EQ(describe(paste), describe(PasteEvent{"abcde"}));
}

// --- Bad input -------------------------------------------------------------

TEST(Decode, InvalidUtf8IsDroppedNeverTyped) {
    expect_cases({
        {"\xff", drop(1)},
        {"\x80z", drop(1)},
        {"\xc0\xaf", drop(1)},             // overlong '/'
        {"\xe0\x80\x80", drop(1)},         // overlong
        {"\xed\xa0\x80", drop(1)},         // surrogate
        {"\xf4\x90\x80\x80", drop(1)},     // above U+10FFFF
        {"\xf5\x80\x80\x80", drop(1)},
        {"\xe2\x82z", drop(2)},            // broken after two bytes: 'z' is decoded next
        {"\xc2\x9b", drop(2)},             // C1 control CSI, encoded
        {"\xc2\x85", drop(2)},             // C1 control NEL
        {"\xe2\x82", need_more},           // cut, and may still be completed
        {"\xe2\x82", drop(2), false},      // cut for good
        {"\xf0\x9f\x98", drop(3), false},
    });
}

TEST(Decode, EscapeAloneOrBeforeWhatCannotBeASequence) {
    expect_cases({
        {"\x1b", need_more},
        {"\x1b", named(KeyName::Esc, 1), false},
        {"\x1b\x1b", need_more},
        {"\x1b\x1b", named(KeyName::Esc, 1), false},
        {"\x1b\x1b"
         "a",
         named(KeyName::Esc, 1)},                     // two keys: Esc, then Alt+a
        {"\x1b\x1b[I", named(KeyName::Esc, 1)},        // Esc, then a focus report
        {"\x1b\xff", named(KeyName::Esc, 1)},          // Esc, then garbage to drop
        {"\x1b\xc3", need_more},
        {"\x1b\xc3", drop(2), false},                  // Alt with a cut character
        {"\x1b[\r", character('[', 2, ALT)},           // Alt+[ then Enter
        {"\x1b[\x1b[A", character('[', 2, ALT)},
        {"\x1bO\x7f", character('O', 2, ALT)},
        {"\x1b]\x01", character(']', 2, ALT)},
        // ESC and an introducer with nothing after them, once the wait is over.
        {"\x1b[", character('[', 2, ALT), false},
        {"\x1bO", character('O', 2, ALT), false},
        {"\x1b]", character(']', 2, ALT), false},
        {"\x1bP", character('P', 2, ALT), false},
    });
}

TEST(Decode, CutSequenceDecidedAsAWholeNothingTyped) {
    expect_cases({
        {"\x1b[", need_more},
        {"\x1bO", need_more},
        {"\x1b[1;5", drop(5), false},
        {"\x1bO5", drop(3), false},
        {"\x1b[M!", drop(4), false},
        {"\x1b[[", drop(3), false},
        {"\x1b\x1b[", character('[', 3, ALT), false}, // rxvt's Alt before a bare introducer
        {"\x1b\x1b[1;", drop(5), false},
        {"\x1b]0;title", drop(9), false},
        {"\x1bP1$r", drop(5), false},
    });
}

TEST(Decode, BrokenSequenceDropsOnlyItsOwnBytes) {
    expect_cases({
        {"\x1b[1;\x01", drop(4)},          // then Ctrl+A
        {"\x1b[12\x1b[A", drop(4)},        // then Up
        {"\x1b[1;5\xc3\xa9", drop(5)},     // then 'é'
        {"\x1bO5\r", drop(3)},             // then Enter
        {"\x1b]0;t\x1b[A", drop(5)},       // string abandoned for a new sequence
        {"\x1b]0;t\x01", drop(5)},
        {"\x1b[[\x01", drop(3)},
    });
}

TEST(Decode, LongGarbageIsDroppedNotWaitedFor) {
    const std::string long_csi = "\x1b[" + std::string(100, '1');
    const std::string short_csi = "\x1b[" + std::string(40, '1');
    const std::string long_osc = "\x1b]" + std::string(5000, 'x');
    expect_cases({
        {long_csi, drop(long_csi.size())},
        {short_csi, need_more},
        {long_osc, drop(long_osc.size())},
        {long_csi + "A", other(long_csi.size() + 1)}, // complete: its length does not matter
    });
}

// --- Properties over every sequence above ----------------------------------------------

const std::vector<std::string>& all_sequences() {
    static const std::vector<std::string> sequences = {
        "\x1b[A",        "\x1bOB",          "\x1b[1;5C",      "\x1b[3~",         "\x1b[24;2~",
        "\x1b[[C",       "\x1bOP",          "\x1b[Z",         "\x1b[3$",         "\x1b\x1b[D",
        "\x1b[M !!",     "\x1b[<0;10;20M",  "\x1b[32;10;20M", "\x1b[I",          "\x1b[O",
        "\x1b[?1;2c",    "\x1b[0 q",        "\x1b[97;5u",     "\x1b[27;5;97~",   "\x1b]0;t\x07",
        "\x1b]0;t\x1b\\", "\x1bP1$r0m\x1b\\", "\x1bO5A",       "\x1b[200~",       "\x1b[12;40R",
    };
    return sequences;
}

std::size_t consumed(const DecodeResult& result) {
    if (const auto* decoded = std::get_if<Decoded>(&result)) return decoded->used;
    if (const auto* start = std::get_if<PasteStart>(&result)) return start->used;
    return std::get<Drop>(result).count;
}

bool types_a_character(const DecodeResult& result) {
    const auto* decoded = std::get_if<Decoded>(&result);
    const auto* pressed = decoded ? std::get_if<KeyEvent>(&decoded->event) : nullptr;
    return pressed && pressed->code.name == KeyName::Char;
}

TEST(Decode, EveryCutOfASequenceWaitsAndThenTypesNothing) {
    for (const auto& sequence : all_sequences()) {
        for (std::size_t length = 1; length < sequence.size(); ++length) {
            std::string_view rest = std::string_view(sequence).substr(0, length);
            const std::string shown = printable(std::string(rest));
            EXPECT_EQ(describe(decode(rest, true)), "need more") << shown;
            // ESC and an introducer with nothing after them are Alt with the
            // introducer's key once the wait is over.
            if (rest.ends_with("\x1b[") || rest.ends_with("\x1bO") || rest.ends_with("\x1b]") ||
                rest.ends_with("\x1bP")) {
                continue;
            }
            while (!rest.empty()) {
                const auto result = decode(rest, false);
                ASSERT_FALSE(std::holds_alternative<NeedMore>(result)) << shown;
                EXPECT_FALSE(types_a_character(result)) << shown << " gave " << describe(result);
                rest.remove_prefix(consumed(result));
            }
        }
    }
}

TEST(Decode, SequencesBackToBackComeOutOneByOne) {
    std::string stream;
    std::vector<std::string> expected;
    for (const auto& sequence : all_sequences()) {
        stream += sequence + "x";
        expected.push_back(describe(decode(sequence, false)));
        expected.push_back(describe(character('x', 1)));
    }
    std::vector<std::string> got;
    std::string_view rest = stream;
    while (!rest.empty() && got.size() <= expected.size()) {
        const auto result = decode(rest, false);
        got.push_back(describe(result));
        rest.remove_prefix(consumed(result));
    }
    // The same events as each sequence alone, only with their own byte counts.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i;
}

} // namespace
} // namespace varnel::term
