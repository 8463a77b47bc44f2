#include "term/input.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/utf8.h"

namespace varnel::term {

namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

// How long a sequence may grow while we wait for its end. Terminals send far
// shorter ones; past these lengths the bytes are garbage and are dropped
// instead of being waited for.
constexpr std::size_t MAX_SEQUENCE = 64;  // CSI and SS3
constexpr std::size_t MAX_STRING = 4096;  // OSC and DCS

// ---------------------------------------------------------------------------
// The table of key sequences. Several forms name the same key; each entry says
// who sends it. Modifier parameters (CSI 1;5A, CSI 3;2~) are read separately.

enum class Intro : std::uint8_t {
    Csi,          // ESC [ final, or ESC [ 1 ; m final
    CsiNumber,    // ESC [ number ~, or ESC [ number ; m ~
    Ss3,          // ESC O final
    LinuxConsole, // ESC [ [ final
};

struct KeyForm {
    Intro intro;
    char final;
    std::uint16_t number; // the number before '~' for CsiNumber
    KeyCode key;
    Modifiers implied{};
};

constexpr KeyCode named(KeyName name) { return KeyCode::named(name); }
constexpr KeyCode fn(std::uint8_t n) { return KeyCode::function_key(n); }
constexpr KeyCode ch(char32_t c) { return KeyCode::character(c); }
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL{.ctrl = true};

using enum Intro;
using enum KeyName;

constexpr KeyForm KEY_FORMS[] = {
    {Csi, 'A', 0, named(Up)},               // xterm, VTE, kitty, tmux: normal cursor mode
    {Csi, 'B', 0, named(Down)},             // "
    {Csi, 'C', 0, named(Right)},            // "
    {Csi, 'D', 0, named(Left)},             // "
    {Ss3, 'A', 0, named(Up)},               // the same terminals in application cursor mode
    {Ss3, 'B', 0, named(Down)},             // "
    {Ss3, 'C', 0, named(Right)},            // "
    {Ss3, 'D', 0, named(Left)},             // "
    {Csi, 'a', 0, named(Up), SHIFT},        // rxvt: Shift+arrows
    {Csi, 'b', 0, named(Down), SHIFT},      // "
    {Csi, 'c', 0, named(Right), SHIFT},     // "
    {Csi, 'd', 0, named(Left), SHIFT},      // "
    {Ss3, 'a', 0, named(Up), CTRL},         // rxvt: Ctrl+arrows
    {Ss3, 'b', 0, named(Down), CTRL},       // "
    {Ss3, 'c', 0, named(Right), CTRL},      // "
    {Ss3, 'd', 0, named(Left), CTRL},       // "
    {Csi, 'H', 0, named(Home)},             // xterm, VTE, kitty: normal cursor mode
    {Csi, 'F', 0, named(End)},              // "
    {Ss3, 'H', 0, named(Home)},             // the same in application cursor mode
    {Ss3, 'F', 0, named(End)},              // "
    {CsiNumber, '~', 1, named(Home)},       // linux console, screen, tmux
    {CsiNumber, '~', 4, named(End)},        // "
    {CsiNumber, '~', 7, named(Home)},       // rxvt
    {CsiNumber, '~', 8, named(End)},        // rxvt
    {CsiNumber, '~', 2, named(Insert)},     // every VT220-like terminal
    {CsiNumber, '~', 3, named(Delete)},     // "
    {CsiNumber, '~', 5, named(PageUp)},     // "
    {CsiNumber, '~', 6, named(PageDown)},   // "
    {Csi, 'Z', 0, named(BackTab), SHIFT},   // every xterm-like terminal: Shift+Tab
    {Ss3, 'P', 0, fn(1)},                   // xterm, VTE, kitty
    {Ss3, 'Q', 0, fn(2)},                   // "
    {Ss3, 'R', 0, fn(3)},                   // "
    {Ss3, 'S', 0, fn(4)},                   // "
    {Csi, 'P', 0, fn(1)},                   // xterm with modifiers: CSI 1;2P
    {Csi, 'Q', 0, fn(2)},                   // "
    {Csi, 'R', 0, fn(3)},                   // "
    {Csi, 'S', 0, fn(4)},                   // "
    {LinuxConsole, 'A', 0, fn(1)},          // linux console
    {LinuxConsole, 'B', 0, fn(2)},          // "
    {LinuxConsole, 'C', 0, fn(3)},          // "
    {LinuxConsole, 'D', 0, fn(4)},          // "
    {LinuxConsole, 'E', 0, fn(5)},          // "
    {CsiNumber, '~', 11, fn(1)},            // rxvt, old xterm
    {CsiNumber, '~', 12, fn(2)},            // "
    {CsiNumber, '~', 13, fn(3)},            // "
    {CsiNumber, '~', 14, fn(4)},            // "
    {CsiNumber, '~', 15, fn(5)},            // every VT220-like terminal from here on
    {CsiNumber, '~', 17, fn(6)},            // "
    {CsiNumber, '~', 18, fn(7)},            // "
    {CsiNumber, '~', 19, fn(8)},            // "
    {CsiNumber, '~', 20, fn(9)},            // "
    {CsiNumber, '~', 21, fn(10)},           // "
    {CsiNumber, '~', 23, fn(11)},           // "
    {CsiNumber, '~', 24, fn(12)},           // "
    {Ss3, 'M', 0, named(Enter)},            // keypad in application mode (xterm, VTE, rxvt)
    {Ss3, 'I', 0, named(Tab)},              // "
    {Ss3, 'X', 0, ch('=')},                 // "
    {Ss3, 'j', 0, ch('*')},                 // "
    {Ss3, 'k', 0, ch('+')},                 // "
    {Ss3, 'l', 0, ch(',')},                 // "
    {Ss3, 'm', 0, ch('-')},                 // "
    {Ss3, 'n', 0, ch('.')},                 // "
    {Ss3, 'o', 0, ch('/')},                 // "
    {Ss3, 'p', 0, ch('0')},                 // "
    {Ss3, 'q', 0, ch('1')},                 // "
    {Ss3, 'r', 0, ch('2')},                 // "
    {Ss3, 's', 0, ch('3')},                 // "
    {Ss3, 't', 0, ch('4')},                 // "
    {Ss3, 'u', 0, ch('5')},                 // "
    {Ss3, 'v', 0, ch('6')},                 // "
    {Ss3, 'w', 0, ch('7')},                 // "
    {Ss3, 'x', 0, ch('8')},                 // "
    {Ss3, 'y', 0, ch('9')},                 // "
};

const KeyForm* find_form(Intro intro, std::uint32_t number, char final) {
    for (const auto& form : KEY_FORMS) {
        if (form.intro == intro && form.number == number && form.final == final) return &form;
    }
    return nullptr;
}

Modifiers operator|(Modifiers a, Modifiers b) {
    return {.shift = a.shift || b.shift, .ctrl = a.ctrl || b.ctrl, .alt = a.alt || b.alt};
}

// ---------------------------------------------------------------------------
// Results

DecodeResult key(KeyCode code, std::size_t used, Modifiers modifiers = {}, KeyKind kind = KeyKind::Press) {
    return Decoded{KeyEvent{code, modifiers, kind}, used};
}

DecodeResult other(std::size_t used) { return Decoded{OtherSequence{}, used}; }

// The end of the buffer came before the end of the sequence. With more bytes
// on their way we wait, unless the sequence has grown past any sensible
// length; otherwise the bytes so far are dropped as a whole, so that no part
// of a cut sequence is ever typed.
DecodeResult cut(std::size_t size, bool more_may_follow, std::size_t bound) {
    if (more_may_follow && size < bound) return NeedMore{};
    return Drop{size};
}

// ---------------------------------------------------------------------------
// Parameters: up to four ';'-separated fields of up to three ':'-separated
// numbers each; an empty number is absent (0).

struct Field {
    std::array<std::uint32_t, 3> values{};
    bool given = false;
};
struct Parameters {
    std::array<Field, 4> fields{};
    std::size_t count = 0;
};

std::optional<Parameters> parse_parameters(std::string_view text) {
    Parameters parameters;
    if (text.empty()) return parameters;
    std::size_t sub = 0;
    parameters.count = 1;
    for (const char c : text) {
        Field& field = parameters.fields[parameters.count - 1];
        if (c == ';') {
            if (parameters.count == parameters.fields.size()) return std::nullopt;
            ++parameters.count;
            sub = 0;
        } else if (c == ':') {
            if (++sub == field.values.size()) return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            auto& value = field.values[sub];
            if (value > 9'999'999) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            field.given = true;
        } else {
            return std::nullopt;
        }
    }
    return parameters;
}

// A modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl (higher
// bits, such as Super or Caps Lock, are not tracked). Its second number, when
// the terminal reports key events, is 1 press, 2 repeat, 3 release.
Modifiers modifiers_of(const Field& field) {
    const std::uint32_t bits = field.values[0] > 0 ? field.values[0] - 1 : 0;
    return {.shift = (bits & 1) != 0, .ctrl = (bits & 4) != 0, .alt = (bits & 2) != 0};
}

KeyKind kind_of(const Field& field) {
    switch (field.values[1]) {
    case 2: return KeyKind::Repeat;
    case 3: return KeyKind::Release;
    default: return KeyKind::Press;
    }
}

// The key a Unicode code point stands for in CSI u and CSI 27;m;code~ reports.
std::optional<KeyCode> key_of_code_point(std::uint32_t code) {
    switch (code) {
    case 8:
    case 127: return named(Backspace);
    case 9: return named(Tab);
    case 13: return named(Enter);
    case 27: return named(Esc);
    default: break;
    }
    const auto c = static_cast<char32_t>(code);
    // kitty numbers its keys without a character (F13, media keys) in the
    // private use area: those are not text.
    const bool functional = c >= 0xE000 && c <= 0xF8FF;
    if (!is_scalar_value(c) || is_control(c) || functional) return std::nullopt;
    return ch(c);
}

// ---------------------------------------------------------------------------
// Plain bytes: control bytes, ASCII and UTF-8.

DecodeResult decode_text(std::string_view bytes, bool more_may_follow) {
    const Utf8Char c = decode_utf8(bytes);
    if (!c.valid) {
        // A character cut by the end of the buffer may still be completed;
        // one broken inside is dropped up to the byte that broke it.
        if (c.cut && more_may_follow) return NeedMore{};
        return Drop{c.length};
    }
    // C1 control characters are never text.
    if (is_control(c.scalar)) return Drop{c.length};
    return key(ch(c.scalar), c.length);
}

// Everything but ESC: a control byte, an ASCII character or UTF-8.
DecodeResult decode_plain(std::string_view bytes, bool more_may_follow) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    switch (b) {
    case 0x00: return key(ch(' '), 1, CTRL); // Ctrl+Space
    case 0x08:                                // Ctrl+H, which some terminals send for Backspace
    case 0x7F: return key(named(Backspace), 1);
    case 0x09: return key(named(Tab), 1);
    case 0x0A:
    case 0x0D: return key(named(Enter), 1);
    default: break;
    }
    if (b <= 0x1A) return key(ch(U'a' + (b - 1)), 1, CTRL);
    if (b >= 0x1C && b <= 0x1F) return key(ch(U"\\]^_"[b - 0x1C]), 1, CTRL);
    if (b < 0x7F) return key(ch(b), 1);
    return decode_text(bytes, more_may_follow);
}

// ---------------------------------------------------------------------------
// Escape sequences. Every function below gets `bytes` starting with ESC and
// its introducer.

bool is_parameter(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ESC and a byte that cannot go on as a sequence: Alt with that key.
DecodeResult alt_key(char c) { return key(ch(static_cast<unsigned char>(c)), 2, {.alt = true}); }

// A sequence cut after `bytes`. ESC and the introducer alone, once nothing
// more is coming, are Alt with the introducer's key (Alt+[, Alt+Shift+O):
// kept waiting, they would join onto whatever key is typed next.
DecodeResult cut_introducer(std::string_view bytes, bool more_may_follow, std::size_t bound) {
    if (bytes.size() == 2 && !more_may_follow) return alt_key(bytes[1]);
    return cut(bytes.size(), more_may_follow, bound);
}

// A CSI or SS3 sequence cut after `bytes`. Past MAX_SEQUENCE without its
// final byte it is garbage, dropped at once; the rest of it, which the next
// read may bring, is dropped too (skip_sequence), so none of it is typed.
DecodeResult cut_control(std::string_view bytes, bool more_may_follow) {
    if (bytes.size() >= MAX_SEQUENCE) return Drop{.count = bytes.size(), .unended = true};
    return cut_introducer(bytes, more_may_follow, MAX_SEQUENCE);
}

// ESC [ M and three raw bytes: button and position of an X10 mouse report.
DecodeResult decode_x10_mouse(std::string_view bytes, bool more_may_follow) {
    constexpr std::size_t length = 6;
    if (bytes.size() < length) return cut(bytes.size(), more_may_follow, length);
    return Decoded{MouseEvent{}, length};
}

// ESC [ [ A-E: the linux console's F1 to F5.
DecodeResult decode_linux_function(std::string_view bytes, bool more_may_follow) {
    if (bytes.size() < 4) return cut(bytes.size(), more_may_follow, 4);
    if (!is_final(bytes[3])) return Drop{3};
    if (const auto* form = find_form(LinuxConsole, 0, bytes[3])) return key(form->key, 4);
    return other(4);
}

// A complete CSI sequence: what it means.
DecodeResult interpret_csi(char marker, std::string_view parameter_text, std::string_view intermediates, char final,
                           std::size_t used) {
    if (!intermediates.empty()) return other(used);
    const auto parameters = parse_parameters(parameter_text);
    if (!parameters) return other(used);
    const auto& fields = parameters->fields;
    const std::size_t count = parameters->count;

    // SGR mouse: ESC [ < button ; column ; row M (press) or m (release).
    if (marker == '<') {
        if ((final == 'M' || final == 'm') && count == 3) return Decoded{MouseEvent{}, used};
        return other(used);
    }
    if (marker != 0) return other(used);
    // urxvt mouse: ESC [ button ; column ; row M.
    if (final == 'M' && count == 3) return Decoded{MouseEvent{}, used};
    if (count == 0 && final == 'I') return Decoded{FocusEvent{.gained = true}, used};
    if (count == 0 && final == 'O') return Decoded{FocusEvent{.gained = false}, used};

    const Modifiers modifiers = count >= 2 ? modifiers_of(fields[1]) : Modifiers{};
    const KeyKind kind = count >= 2 ? kind_of(fields[1]) : KeyKind::Press;

    // kitty and fixterms: ESC [ code ; modifiers u.
    if (final == 'u' && count >= 1) {
        if (const auto code = key_of_code_point(fields[0].values[0])) return key(*code, used, modifiers, kind);
        return other(used);
    }
    if (final == '~' || final == '^' || final == '@') {
        if (count == 0) return other(used);
        // ESC [ 200 ~ opens a paste. Its closing ESC [ 201 ~, met outside
        // one, means nothing.
        if (final == '~' && count == 1 && fields[0].values[0] == 200) return PasteStart{used};
        // xterm's modifyOtherKeys: ESC [ 27 ; modifiers ; code ~.
        if (final == '~' && fields[0].values[0] == 27 && count == 3) {
            if (const auto code = key_of_code_point(fields[2].values[0])) return key(*code, used, modifiers);
            return other(used);
        }
        // rxvt ends the number with ^ for Ctrl and @ for Ctrl+Shift instead of ~.
        const Modifiers implied = final == '^'   ? CTRL
                                  : final == '@' ? Modifiers{.shift = true, .ctrl = true}
                                                 : Modifiers{};
        if (const auto* form = find_form(CsiNumber, fields[0].values[0], '~')) {
            return key(form->key, used, modifiers | implied | form->implied, kind);
        }
        return other(used);
    }
    // Letters: ESC [ A, or with modifiers ESC [ 1 ; 5 A.
    const bool plain = count == 0 || (fields[0].values[0] <= 1 && count <= 2);
    if (const auto* form = plain ? find_form(Csi, 0, final) : nullptr) {
        return key(form->key, used, modifiers | form->implied, kind);
    }
    return other(used);
}

// ESC [ parameters intermediates final.
DecodeResult decode_csi(std::string_view bytes, bool more_may_follow) {
    if (bytes.size() > 2 && bytes[2] == 'M') return decode_x10_mouse(bytes, more_may_follow);
    if (bytes.size() > 2 && bytes[2] == '[') return decode_linux_function(bytes, more_may_follow);

    std::size_t i = 2;
    char marker = 0;
    if (i < bytes.size() && bytes[i] >= '<' && bytes[i] <= '?') marker = bytes[i++];
    const std::size_t parameters_start = i;
    while (i < bytes.size() && is_parameter(bytes[i])) ++i;
    const std::string_view parameters = bytes.substr(parameters_start, i - parameters_start);

    // rxvt ends the number of a Shift+key with '$', which is otherwise an
    // intermediate byte: ESC [ 3 $ is Shift+Delete.
    if (i < bytes.size() && bytes[i] == '$' && marker == 0 && !parameters.empty() &&
        parameters.find_first_not_of("0123456789") == std::string_view::npos) {
        const auto number = parse_parameters(parameters);
        if (const auto* form = number ? find_form(CsiNumber, number->fields[0].values[0], '~') : nullptr) {
            return key(form->key, i + 1, SHIFT | form->implied);
        }
    }

    const std::size_t intermediates_start = i;
    while (i < bytes.size() && is_intermediate(bytes[i])) ++i;
    if (i == bytes.size()) return cut_control(bytes, more_may_follow);
    if (!is_final(bytes[i])) {
        // Alt+[ followed by something that cannot go on as a sequence.
        if (i == 2) return alt_key('[');
        return Drop{i};
    }
    return interpret_csi(marker, parameters, bytes.substr(intermediates_start, i - intermediates_start), bytes[i],
                         i + 1);
}

// ESC O final, where some terminals put a modifier digit before the final:
// ESC O 5 A.
DecodeResult decode_ss3(std::string_view bytes, bool more_may_follow) {
    std::size_t i = 2;
    while (i < bytes.size() && is_digit(bytes[i])) ++i;
    if (i == bytes.size()) return cut_control(bytes, more_may_follow);
    if (!is_final(bytes[i])) {
        if (i == 2) return alt_key('O');
        return Drop{i};
    }
    Modifiers modifiers;
    if (i > 2) {
        const auto parameters = parse_parameters(bytes.substr(2, i - 2));
        if (!parameters) return other(i + 1);
        modifiers = modifiers_of(parameters->fields[0]);
    }
    if (const auto* form = find_form(Ss3, 0, bytes[i])) return key(form->key, i + 1, modifiers | form->implied);
    return other(i + 1);
}

// ESC ] ... (OSC) ended by BEL or ESC \, and ESC P ... (DCS) ended by ESC \.
DecodeResult decode_string(std::string_view bytes, bool more_may_follow) {
    const bool osc = bytes[1] == ']';
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == BEL && osc) return other(i + 1);
        if (b == ESC) {
            if (i + 1 == bytes.size()) break;
            if (bytes[i + 1] == '\\') return other(i + 2);
            // The string was abandoned; the ESC starts something new.
            return i == 2 ? alt_key(bytes[1]) : Drop{i};
        }
        // Text, UTF-8 included, and the format effectors BS to CR may stand in
        // a string; any other control byte means this was no string at all.
        const bool allowed = (b >= 0x08 && b <= 0x0D) || (b >= 0x20 && b != 0x7F);
        if (!allowed) return i == 2 ? alt_key(bytes[1]) : Drop{i};
    }
    return cut_introducer(bytes, more_may_follow, MAX_STRING);
}

DecodeResult decode_sequence(std::string_view bytes, bool more_may_follow) {
    switch (bytes[1]) {
    case '[': return decode_csi(bytes, more_may_follow);
    case 'O': return decode_ss3(bytes, more_may_follow);
    case ']':
    case 'P': return decode_string(bytes, more_may_follow);
    default: return Drop{1}; // not reached: callers check the introducer
    }
}

bool is_introducer(char c) { return c == '[' || c == 'O' || c == ']' || c == 'P'; }

DecodeResult with_alt(DecodeResult inner) {
    auto* decoded = std::get_if<Decoded>(&inner);
    auto* pressed = decoded != nullptr ? std::get_if<KeyEvent>(&decoded->event) : nullptr;
    if (pressed == nullptr) return inner;
    pressed->modifiers.alt = true;
    ++decoded->used;
    return inner;
}

DecodeResult decode_escape(std::string_view bytes, bool more_may_follow) {
    if (bytes.size() == 1) {
        if (more_may_follow) return NeedMore{};
        return key(named(Esc), 1);
    }
    const char next = bytes[1];
    if (is_introducer(next)) return decode_sequence(bytes, more_may_follow);

    const std::string_view rest = bytes.substr(1);
    if (next == ESC) {
        // Some terminals (rxvt) send Alt+key as ESC before the key's own
        // sequence: ESC ESC [ A is Alt+Up. Two ESC otherwise are two Esc keys.
        if (rest.size() == 1) {
            if (more_may_follow) return NeedMore{};
            return key(named(Esc), 1);
        }
        if (rest[1] != '[' && rest[1] != 'O') return key(named(Esc), 1);
        auto inner = decode_sequence(rest, more_may_follow);
        if (std::holds_alternative<NeedMore>(inner)) return inner;
        if (const auto* dropped = std::get_if<Drop>(&inner); dropped && dropped->count == rest.size()) {
            return Drop{bytes.size(), dropped->unended}; // cut: dropped whole, like any cut sequence
        }
        const auto* decoded = std::get_if<Decoded>(&inner);
        if (decoded != nullptr && std::holds_alternative<KeyEvent>(decoded->event)) return with_alt(inner);
        return key(named(Esc), 1);
    }

    // Alt+key: ESC before a character or a control byte.
    auto inner = decode_plain(rest, more_may_follow);
    if (std::holds_alternative<NeedMore>(inner)) return inner;
    if (const auto* dropped = std::get_if<Drop>(&inner)) {
        // A character cut at the end goes whole; ESC before garbage is Esc.
        if (dropped->count == rest.size() && decode_utf8(rest).cut) return Drop{bytes.size()};
        return key(named(Esc), 1);
    }
    return with_alt(inner);
}

// Appends `piece` (whole characters) to the paste as far as `max_bytes`
// allows; what does not fit cuts the paste, and nothing is appended after.
void keep(PasteEvent& paste, std::string_view piece, std::size_t max_bytes) {
    if (paste.cut) return;
    const std::size_t room = max_bytes - std::min(max_bytes, paste.text.size());
    if (piece.size() > room) {
        paste.text += utf8_prefix(piece, room);
        paste.cut = true;
        return;
    }
    paste.text += piece;
}

// One piece of a paste's bytes: text to keep (none when the bytes are left
// out), its end marker, or a tail that the next read may still change.
struct PastePiece {
    enum class Kind : std::uint8_t { Text, End, Wait };
    Kind kind = Kind::Text;
    std::size_t length = 0;
    std::string_view text;
};

PastePiece text_piece(std::size_t length, std::string_view text) { return {PastePiece::Kind::Text, length, text}; }
PastePiece left_out(std::size_t length) { return text_piece(length, {}); }
constexpr PastePiece WAIT{.kind = PastePiece::Kind::Wait, .length = 0, .text = {}};

// ESC in a paste: its end marker, or a control byte of the text.
PastePiece escape_piece(std::string_view rest, bool more_may_follow) {
    if (rest.starts_with(PASTE_END)) return {PastePiece::Kind::End, PASTE_END.size(), {}};
    // A cut end marker waits for its rest, or goes whole.
    if (PASTE_END.starts_with(rest)) return more_may_follow ? WAIT : left_out(rest.size());
    return left_out(1); // any other ESC is a control byte of the text
}

// A byte that is not printable ASCII: a line break, a Tab, a control byte
// to leave out, or UTF-8.
PastePiece other_piece(std::string_view rest, bool more_may_follow) {
    switch (rest[0]) {
    case ESC: return escape_piece(rest, more_may_follow);
    case '\r':
        // CR, CR LF and LF are each one line break.
        if (rest.size() == 1 && more_may_follow) return WAIT;
        return text_piece(rest.starts_with("\r\n") ? 2 : 1, "\n");
    case '\n':
    case '\t': return text_piece(1, rest.substr(0, 1));
    default: break;
    }
    if (is_ascii(rest[0])) return left_out(1); // the other C0 controls and DEL
    const Utf8Char c = decode_utf8(rest);
    if (!c.valid && c.cut && more_may_follow) return WAIT;
    // A broken sequence and the C1 controls are left out.
    if (!c.valid || is_control(c.scalar)) return left_out(c.length);
    return text_piece(c.length, rest.substr(0, c.length));
}

// Printable ASCII, most of a paste, goes in runs.
PastePiece next_piece(std::string_view rest, bool more_may_follow) {
    std::size_t run = 0;
    while (run < rest.size() && is_printable_ascii(rest[run])) ++run;
    if (run > 0) return text_piece(run, rest.substr(0, run));
    return other_piece(rest, more_may_follow);
}

} // namespace

SequenceSkip skip_sequence(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (is_final(bytes[i])) return {.used = i + 1, .ended = true};
        if (!is_parameter(bytes[i]) && !is_intermediate(bytes[i])) return {.used = i, .ended = true};
    }
    return {.used = bytes.size(), .ended = false};
}

PasteScan scan_paste(std::string_view bytes, bool more_may_follow, PasteEvent& paste, std::size_t max_bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const PastePiece piece = next_piece(bytes.substr(i), more_may_follow);
        if (piece.kind == PastePiece::Kind::Wait) break;
        i += piece.length;
        if (piece.kind == PastePiece::Kind::End) return {.used = i, .ended = true};
        if (!piece.text.empty()) keep(paste, piece.text, max_bytes);
    }
    return {.used = i};
}

DecodeResult decode(std::string_view bytes, bool more_may_follow) {
    if (bytes.empty()) return NeedMore{};
    if (bytes[0] == ESC) return decode_escape(bytes, more_may_follow);
    return decode_plain(bytes, more_may_follow);
}

} // namespace varnel::term
