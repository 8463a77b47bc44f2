#pragma once

// What Varnel takes of the terminal and gives back, in one place. The
// session's set-up (run/session.cpp) opens the grant and takes the terminal
// before the first frame, and its restore gives it back after the last. A
// signal that ends the process gives it back through the same records, and a
// stop and a continue give it back and take it again, so however Varnel
// ends, the shell gets its terminal as it was. The scan's diagnostic lines
// scroll within a region handed out here (run/loop.cpp).

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "term/job_control.h"

namespace varnel::term {

// What take() writes, after switching raw mode on: the alternate screen,
// mouse reports, bracketed pastes. Both are made from one table of modes
// (terminal_grant.cpp): the alternate screen is entered first and left
// first, the other modes are switched off in the opposite order.
extern const std::string_view ENTER_FULL_SCREEN;
// What give_back() writes, after switching raw mode off, after the end of a
// synchronized update (END_UPDATE) and followed by SHOW_CURSOR (frames hide
// the cursor).
extern const std::string_view LEAVE_FULL_SCREEN;

// A scrolling region narrowed between frames, handed out by the grant: it is
// recorded as taken before it is set, so that a signal meanwhile gives the
// terminal back scrolling whole, and its end sets the whole screen scrolling
// again, through the same output, and forgets the record.
class ScrollRegion {
public:
    // Where its sequences go: the frames' own output, so that they land
    // between two frames.
    using Send = std::function<void(std::string_view)>;
    ScrollRegion(const ScrollRegion&) = delete;
    ScrollRegion& operator=(const ScrollRegion&) = delete;
    ScrollRegion(ScrollRegion&&) = delete;
    ScrollRegion& operator=(ScrollRegion&&) = delete;
    ~ScrollRegion();

private:
    friend class TerminalGrant;
    explicit ScrollRegion(Send send) : send_(std::move(send)) {}

    Send send_;
};

// The one owner of the terminal: everything the program takes of it (raw
// mode, the alternate screen, mouse reports, bracketed pastes, the cursor
// that frames hide, a narrowed scrolling region) is recorded here, and given
// back here, by the program and by the signal handlers alike.
//
// take() pushes the give-back onto the chain of undo steps that signals
// which end the process run (core/undo_chain.h), and installs job control's
// handlers of the stop and the continue (term/job_control.h), which give the
// terminal back and take it again through held_terminal below; give_back()
// removes them and pops the step.
//
// The terminal is ours while our process group is its foreground group, or
// while it is not our controlling terminal at all (`setsid`: no job control
// applies). Its mode is set only while it is ours. The screen's modes taken
// and never given back are given back in any case: after SIGSTOP, which
// cannot be caught, nothing else would. Signal handlers write through a
// descriptor of standard output's terminal opened here non-blocking, so that
// nothing the shell shares is changed; where none can be opened (another
// user's terminal outside our session), through standard output, made
// non-blocking only while they write. They wait for room in a full terminal
// a quarter of a second in all before the process ends, so a terminal that
// reads nothing cannot keep a dying program alive, and two seconds around a
// stop; what does not fit by then is dropped.
class TerminalGrant {
public:
    // The controlling terminal: standard input when it is a terminal,
    // otherwise /dev/tty, once it is ours. Started in the background, the
    // process stops (SIGTTIN) until `fg` brings it to the foreground, as a
    // shell's job does; where it could never be brought there (SIGTTIN
    // ignored or held, or no shell controls the job) opening fails, having
    // taken nothing. Reads the terminal's mode, which give_back() restores.
    // One grant at a time.
    static Result<TerminalGrant> open();
    TerminalGrant(TerminalGrant&& other) noexcept;
    TerminalGrant& operator=(TerminalGrant&&) = delete;
    TerminalGrant(const TerminalGrant&) = delete;
    TerminalGrant& operator=(const TerminalGrant&) = delete;
    ~TerminalGrant(); // gives back what is still taken

    [[nodiscard]] int fd() const { return fd_.get(); }

    // Raw mode (no echo, no line editing, keys such as Ctrl+C as bytes),
    // then ENTER_FULL_SCREEN. Each step is recorded as taken before it is
    // taken; a failing one ends the take, and give_back() undoes what was.
    Result<void> take();
    // Everything recorded as taken: raw mode off, LEAVE_FULL_SCREEN, the
    // whole screen scrolling again and the cursor shown. A failing step ends
    // it; the later steps are not taken. A stop is held off until it is over,
    // and it leaves the signal handlers as they were before take().
    Result<void> give_back();

    // Line feeds at the row `last` scroll the rows from `first` to `last`
    // only (counted from 0), with the cursor at the start of the row
    // `cursor`, until the region handed out ends. Between frames, through
    // their own output `send`.
    static ScrollRegion narrow_scroll_region(std::uint16_t first, std::uint16_t last, std::uint16_t cursor,
                                             ScrollRegion::Send send);

private:
    TerminalGrant(FileDescriptor fd, FileDescriptor write_fd) : fd_(std::move(fd)), write_fd_(std::move(write_fd)) {}

    // The signal handlers reach both, and the modes, through views at file
    // scope (terminal_grant.cpp).
    FileDescriptor fd_;       // -1 in a moved-from grant, which gives nothing back
    FileDescriptor write_fd_; // where the screen's sequences go; -1: standard output
    PreviousHandlers previous_handlers_; // of the stop and the continue, from take() to give_back()
};

// The grant's steps as job control's signal handlers take them: only
// async-signal-safe calls, for the terminal of the open grant.
namespace held_terminal {

// Whose the terminal is: ours while our process group is its foreground
// group, or while it is not our controlling terminal at all (`setsid`: no job
// control applies); nobody's once it has hung up (EIO).
enum class Holder : std::uint8_t { Us, Another, Nobody };
Holder holder() noexcept;

// Whether the program holds the terminal, from take() to give_back(): what a
// continue takes again.
bool held() noexcept;

// How long a step waits for room in a full terminal, in all, before it drops
// what is left: briefly before the process ends, so that a terminal that
// reads nothing cannot hold it alive, and longer around a stop.
enum class Wait : std::uint8_t { BeforeTheEnd, AroundAStop };

// What take() and give_back() do to the terminal (the mode only while the
// terminal is ours), without touching the undo chain or the handlers.
void take(Wait wait) noexcept;
void give_back(Wait wait) noexcept;

} // namespace held_terminal

} // namespace varnel::term
