#pragma once

#include <termios.h>

#include "core/error.h"

namespace varnel::term {

// This module handles every signal that changes what the main loop does:
// the ending ones, the stop, and (below) the continue and the resize, which
// only wake the loop's wait.

// On every signal whose default action ends the process (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
// SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSYS and the real-time ones): remove the temporary file
// of a save under way, give back what of the terminal is ours (see below),
// then let the signal take its default action. On SIGTSTP: give the terminal
// back and stop; once continued in the foreground, take it again as it was;
// continued in the background, stop again, unless an ending signal came
// meanwhile or the shell has gone, in which case the process ends.
//
// The terminal is written to only while it is ours: while our process group
// is its foreground group, and only what was noted as taken. The sequences go
// through a descriptor of standard output's terminal opened here without
// blocking, so a terminal that reads nothing cannot keep the process from
// ending, and nothing the shell shares is changed. A signal ignored at start
// stays ignored.
//
// `tty_fd` is the terminal whose mode is restored to `original`.
void install_restore_on_signal(int tty_fd, const termios& original);
void remove_restore_on_signal();

// What of the terminal is ours, for the handlers to give back. Each is noted
// as taken before the step that takes it and as given back after the step
// that gives it back, so that at worst a handler gives back twice.
void note_raw_mode(bool taken);        // the terminal's mode was changed
void note_full_screen(bool taken);     // the alternate screen, the mouse, the hidden cursor
void note_scroll_region(bool taken);   // a narrowed scrolling region

// SIGWINCH and SIGCONT end a wait: their handlers write one byte, RESIZED or
// CONTINUED, to `wake_fd` (non-blocking; a full pipe has been told already).
// SIGWINCH cuts a waiting poll(2) short; SIGCONT restarts what it
// interrupts. One descriptor at a time; stopping gives both signals back to
// their previous handlers.
inline constexpr char RESIZED = 'w';
inline constexpr char CONTINUED = 'c';
Result<void> wake_on_resize_and_continue(int wake_fd);
void stop_waking_on_resize_and_continue();

} // namespace varnel::term
