#pragma once

// What the terminal sends, decoded: a key press (or repeat, or release), a
// paste, a report Varnel has no use for (the mouse, focus, a resize, any
// other sequence), and the continue after a stop. The decoder (input.h) makes
// them and the EventReader (event_reader.h) hands them to the main loop, which
// acts on key presses and pastes, draws anew after a continue and drops the
// rest; the key handlers (app/keys.h) take a KeyCode.

#include <cstdint>
#include <string>
#include <variant>

namespace varnel::term {

// What a key press names: a character (one Unicode scalar value) or one of
// the named keys.
enum class KeyName : std::uint8_t {
    Char,
    Backspace,
    Enter,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Tab,
    BackTab, // Shift+Tab
    Delete,
    Insert,
    F, // function key, number in KeyCode::function
    Esc,
};

struct KeyCode {
    KeyName name = KeyName::Char;
    char32_t ch = 0;            // the character when name == Char
    std::uint8_t function = 0;  // 1..12 when name == F

    static constexpr KeyCode character(char32_t c) { return {KeyName::Char, c, 0}; }
    static constexpr KeyCode named(KeyName n) { return {n, 0, 0}; }
    static constexpr KeyCode function_key(std::uint8_t n) { return {KeyName::F, 0, n}; }

    friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code;
    Modifiers modifiers;
    KeyKind kind = KeyKind::Press;
    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Events the main loop discards; they exist so that no byte of a terminal
// report is ever mistaken for typed text.
struct MouseEvent {
    friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};
struct FocusEvent {
    bool gained = false;
    friend constexpr bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
struct ResizeEvent {
    friend constexpr bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};
// The program was stopped and has been continued: what the terminal shows
// now is not the last frame, which must be drawn again whole.
struct ContinueEvent {
    friend constexpr bool operator==(const ContinueEvent&, const ContinueEvent&) = default;
};
// Text the terminal pasted, between ESC [ 200 ~ and ESC [ 201 ~: handed on
// whole, never as keys. It is valid UTF-8; each line break (CR, CR LF or LF)
// is one "\n", a Tab stays, and every other control character is left out,
// so nothing in it can act as a key. `cut`: the paste was longer than the
// reader holds (see MAX_PASTE_BYTES), and `text` is its beginning.
struct PasteEvent {
    std::string text;
    bool cut = false;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};
// Any other well-formed control sequence (cursor reports, unknown keys ...).
struct OtherSequence {
    friend constexpr bool operator==(const OtherSequence&, const OtherSequence&) = default;
};

using Event = std::variant<KeyEvent, PasteEvent, MouseEvent, FocusEvent, ResizeEvent, ContinueEvent, OtherSequence>;

} // namespace varnel::term
