#pragma once

// The bytes the EventReader reads, on their way to becoming events: push()
// takes what one read got, at the time it came, and pop() gives the events
// one at a time. It keeps what decoding needs across reads (a sequence cut
// between two reads, a paste under way, the tail of a dropped sequence) and
// decides each wait by the times it is given, never by a clock, so its tests
// step through the waits without sleeping.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "term/event.h"

namespace varnel::term {

// The bytes read from the terminal on their way to becoming events, one at a
// time and in order. A sequence cut short waits a little for its rest; the
// time is passed in, never read, so those waits can be stepped through.
class InputQueue {
public:
    using Clock = std::chrono::steady_clock;

    // How long the rest of a cut sequence may take to arrive. Terminals write a
    // sequence in one go; a pause this long means the bytes were a lone Esc or
    // something that will not be completed.
    static constexpr std::chrono::milliseconds SEQUENCE_WAIT{30};
    // How long the tail of a sequence already dropped after that wait is still
    // recognised, so that it is not typed as text (a slow remote link); and
    // how long the rest of a sequence dropped for its length may keep coming.
    // A paste's markers are recognised however late their rest comes.
    static constexpr std::chrono::milliseconds LATE_TAIL_WINDOW{500};
    // How long a paste whose end has not come may pause before it is taken
    // as it stands. Terminals write a paste without pausing; a slow link may
    // hold it up for a moment. Past this, the end is taken to be lost, so
    // that keys typed after it are keys again.
    static constexpr std::chrono::milliseconds PASTE_WAIT{1000};

    // Bytes read from the terminal at `now`.
    void push(std::string_view bytes, Clock::time_point now);
    // The next event of the bytes so far, as they stand at `now`; none when
    // they are all taken, or when a cut sequence still waits for its rest.
    std::optional<Event> pop(Clock::time_point now);
    // The next event if it is complete in the bytes so far, so that no wait
    // decides it: what pop() would give at any time. Needs no clock, so a
    // paste is taken key by key without reading one.
    std::optional<Event> pop_complete() {
        // A printable ASCII byte is a key by itself, whatever follows: most
        // of a paste, taken here without the decoder.
        if (!cut_deadline_ && !paste_ && !decided_ && !skipping_ && front_ < bytes_.size() &&
            is_printable_ascii(bytes_[front_])) {
            return KeyEvent{.code = KeyCode::character(static_cast<unsigned char>(bytes_[front_++])), .modifiers = {}};
        }
        return pop_decoded();
    }
    // When the cut sequence or the unended paste that pop() last left
    // waiting is decided as it stands, without more bytes; none when nothing
    // waits.
    [[nodiscard]] std::optional<Clock::time_point> deadline() const { return cut_deadline_; }

private:
    std::optional<Event> pop_decoded(); // pop_complete() through the decoder
    // The next event, for pop() at `now` or, without a time, for
    // pop_decoded(): then nothing waits, and a cut sequence is left as it is.
    std::optional<Event> take(std::optional<Clock::time_point> now);
    // Starts the wait for what is cut, unless one runs or there is no time.
    void wait_from(std::optional<Clock::time_point> now, Clock::duration wait);
    // Reads on in the paste that is open; the paste once its end is read, or,
    // without `more_may_follow`, as it stands.
    std::optional<Event> continue_paste(bool more_may_follow);
    // What is left of `bytes`, read after a paste's marker cut by a pause,
    // once the marker's rest is taken from them; `kept` holds it where the
    // bytes show there was no marker and what came of it is read again.
    std::string_view after_cut_marker(std::string_view bytes, std::string& kept);
    // What the held start of a paste is as it stood before the pause: Alt+[
    // for ESC [ alone; otherwise a dropped sequence, whose tail may join it.
    std::optional<Event> decide_held_start();

    // The bytes not yet decoded: `bytes_` from `front_` on. Taking an event
    // moves `front_`, so a paste costs its length once, not once per key.
    std::string bytes_;
    std::size_t front_ = 0;
    std::optional<Clock::time_point> cut_deadline_;
    // The paste whose start has been read and whose end has not: its text
    // so far. Its bytes are taken from `bytes_` as they come, so memory
    // holds at most MAX_PASTE_BYTES of it, however long it goes on.
    std::optional<PasteEvent> paste_;
    // A cut control sequence dropped after its wait, kept a little while in
    // case its tail still arrives.
    std::string late_prefix_;
    Clock::time_point late_since_{};
    // A paste's marker cut by a pause longer than the waits. Its start is
    // held, typing nothing, and its end was left out of the paste taken as
    // it stood: when its rest comes, at whatever time, the paste opens, or
    // the end goes without a trace. Bytes that go on otherwise show there
    // was no marker.
    struct CutMarker {
        std::string_view marker;      // PASTE_START or PASTE_END
        std::size_t before_pause = 0; // how much of it came before the pause
        std::size_t read = 0;         // how much of it has come by now
        Clock::time_point since{};    // when the pause began
        bool decided = false;         // what came before the pause has been given: as a key, or in the paste
    };
    std::optional<CutMarker> cut_marker_;
    // What a held start turned out to be (ESC [ alone is Alt+[), given
    // before the bytes after it.
    std::optional<Event> decided_;
    // The bytes being read are the rest of a control sequence dropped for
    // its length, dropped up to its end unless they stop coming for
    // LATE_TAIL_WINDOW.
    bool skipping_ = false;
    Clock::time_point last_read_{};
};

} // namespace varnel::term
