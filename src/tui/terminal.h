#pragma once

// Frames on a terminal. A Terminal keeps the last frame's buffer and draws
// the next one through a Backend (the bytes' way out and the size, standard
// output's in the program, memory in the tests): Terminal::draw calls the
// render function on a Frame, then sends the diff of the two buffers (only
// the cells that changed, between the markers of a synchronized update) and
// keeps the new buffer. It knows nothing of raw mode, the alternate screen
// or the cursor's visibility before and after it, which the terminal's owner
// takes and gives back (term/terminal_grant.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tui/buffer.h"

namespace varnel::tui {

struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Where a terminal object sends its bytes and learns its size.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Result<Size> size() = 0;
    virtual Result<void> write(std::string_view bytes) = 0; // all bytes, or an error
};

// The bytes that turn the screen showing `previous` into one showing `next`:
// only differing cells, cursor moves and colour changes kept minimal. Both
// buffers have the same area.
std::string diff(const Buffer& previous, const Buffer& next);
// The same, appended to `out`.
void append_diff(std::string& out, const Buffer& previous, const Buffer& next);

// Two cell buffers over a backend: each draw renders a fresh frame, writes
// only the cells that differ from the previous frame, hides the cursor and
// sends everything in one write. A draw that changes the screen wraps its
// bytes in a synchronized update, and after a size change clears the screen
// first (the sequences are term's). Showing the cursor again is left to
// whoever gives the terminal back.
class Terminal {
public:
    explicit Terminal(std::unique_ptr<Backend> backend, Size size);
    static Result<Terminal> create(std::unique_ptr<Backend> backend); // reads the size

    // Reads the size; on a change resizes the buffers and clears the screen.
    // Calls `render` with a blank frame, then writes the difference.
    Result<void> draw(const std::function<void(Frame&)>& render);
    // Hands bytes of the caller's own (control sequences) to the backend
    // between two frames; they must leave the cells as the frames know them.
    Result<void> send(std::string_view bytes) { return backend_ ? backend_->write(bytes) : Result<void>{}; }
    // Forgets what the screen shows, for when something else wrote to the
    // terminal: the next draw clears the screen and writes the whole frame,
    // as after a size change.
    void invalidate() { size_.reset(); }
    // The area of the last frame drawn (before the first draw: the terminal's
    // at creation).
    [[nodiscard]] Rect last_area() const { return buffers_[1 - current_].area(); }

private:
    void resize(Size size); // both buffers blank, as a cleared screen shows

    std::unique_ptr<Backend> backend_;
    Buffer buffers_[2];
    int current_ = 0;
    std::optional<Size> size_; // the size the buffers are for; none once invalidated
};

} // namespace varnel::tui
