#pragma once

// The decoder of the terminal's bytes: pure functions from bytes to the first
// event they make (decode), or to what else they are: the start of something
// longer, bytes to skip, or a paste's start, whose text scan_paste then reads
// up to its end. They hold no state and read no clock, so tables of byte
// strings test them; the InputQueue (input_queue.h) keeps the bytes, the
// waits and the paste between calls.

#include <cstddef>
#include <string_view>
#include <variant>

#include "term/event.h"

namespace varnel::term {

// The outcome of decoding the start of a byte sequence from the terminal.
struct NeedMore {};             // the bytes are the start of something longer
struct Decoded {                // an event, made of the first `used` bytes
    Event event;
    std::size_t used;
};
struct Drop {                   // the first `count` bytes mean nothing: skip them
    std::size_t count;
    // They are a control sequence dropped for its length before its end: the
    // bytes after them may be more of it, for skip_sequence.
    bool unended = false;
};
struct PasteStart {             // the first `used` bytes open a paste: what
    std::size_t used;           // follows is text for scan_paste, up to its end
};
using DecodeResult = std::variant<NeedMore, Decoded, Drop, PasteStart>;

// Decodes the first event of `bytes` (never empty). `more_may_follow` is
// false when no further bytes are expected soon: a lone ESC is then the Esc
// key and a cut sequence is decided as it stands instead of waiting.
DecodeResult decode(std::string_view bytes, bool more_may_follow);

struct SequenceSkip {
    std::size_t used = 0; // bytes that belong to the sequence
    bool ended = false;   // its end was among them, or a byte that cannot go on in it
};

// Reads on in a control sequence that Drop::unended says was dropped before
// its end: how many of `bytes` are more of it, its final byte included.
SequenceSkip skip_sequence(std::string_view bytes);

// A terminal in bracketed-paste mode sends a paste between these two.
inline constexpr std::string_view PASTE_START = "\x1b[200~";
inline constexpr std::string_view PASTE_END = "\x1b[201~";

// The most text one paste holds: a megabyte, far more than anything typed
// into a field, and a bound on what a paste whose end never comes can take.
// Beyond it the paste is cut, and its rest is read and dropped up to its end.
inline constexpr std::size_t MAX_PASTE_BYTES = std::size_t{1} << 20;

struct PasteScan {
    std::size_t used = 0; // bytes taken: text, and the end marker when `ended`
    bool ended = false;   // the end marker was among them
};

// Reads `bytes`, which follow a paste's start (or the bytes a previous scan
// took), up to and including the paste's end marker. The text in them is
// appended to `paste` as PasteEvent says, as long as `paste.text` stays
// within `max_bytes`; past that the paste is cut. With `more_may_follow`, a
// tail that the next bytes could still change (a cut end marker, a cut
// UTF-8 sequence, a CR whose LF may follow) is left for the next scan;
// without, it is decided as it stands.
PasteScan scan_paste(std::string_view bytes, bool more_may_follow, PasteEvent& paste,
                     std::size_t max_bytes = MAX_PASTE_BYTES);

} // namespace varnel::term
