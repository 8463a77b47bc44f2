#pragma once

#include <string_view>

#include "core/error.h"
#include "core/file_descriptor.h"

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

// The one owner of the terminal: everything the program takes of it (raw
// mode, the alternate screen, mouse reports, bracketed pastes, a narrowed
// scrolling region) is recorded here, and given back here, by the program
// and by the signal handlers alike.
//
// take() pushes the give-back onto the chain of undo steps that signals
// which end the process run (core/undo_chain.h); give_back() pops it. While
// the terminal is held, SIGTSTP gives it back and stops the process as a
// job; the continue that follows any stop, SIGSTOP included, takes it again
// in the foreground (and wakes the event reader, so the frame is drawn
// anew), gives it back and stops again in the background, and gives it back
// when an ending signal waits, which is then delivered. Where nothing could
// bring it to the foreground any more (the terminal has hung up, or no shell
// controls the job), the continue gives the terminal back and ends the
// process as a hangup does, SIGHUP ignored or not.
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
    // Everything recorded as taken, in the opposite order: the whole screen
    // scrolls, raw mode off, LEAVE_FULL_SCREEN and the cursor shown. A
    // failing step ends it; the later steps are not taken. A stop is held off
    // until it is over, and it leaves the signal handlers as they were before
    // take().
    Result<void> give_back();

    // A scrolling region narrowed between frames (through the frames' own
    // output), recorded before it is set and after it is reset, so that the
    // terminal is given back scrolling whole.
    static void note_scroll_region(bool narrowed) noexcept;

private:
    explicit TerminalGrant(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_; // -1 in a moved-from grant, which gives nothing back
};

} // namespace varnel::term
