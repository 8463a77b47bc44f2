#pragma once

namespace varnel {

// Steps that undo what the process has taken from outside itself (the
// terminal's modes, a temporary file holding the key), run by the handler of
// every signal whose default action ends the process: newest first, then the
// signal takes its course (whoever handled it before us, or its default
// action). Catchable ending signals are SIGHUP, SIGINT, SIGQUIT, SIGILL,
// SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,
// SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSYS and the real-time ones; one ignored when the first step is pushed
// stays ignored.
//
// An owner pushes its step when it takes something and pops it once it has
// given it back. The first push installs the handlers, with an alternate
// stack so that a stack overflow still undoes; the last pop removes them.
// Pushes and pops hold every signal back while they change the chain, so a
// handler sees it whole. A step is called in a signal handler: it may use
// only async-signal-safe calls.
using UndoStep = void (*)() noexcept;

// At most this many at once; one more is a fault of the program (it aborts).
inline constexpr int MAX_UNDO_STEPS = 8;

void push_undo(UndoStep step) noexcept;
// Removes the newest push of `step`; a step not pushed is no fault.
void pop_undo(UndoStep step) noexcept;

// Whether an ending signal waits, held back by the handler running now (one
// that holds every signal): it is delivered when that handler returns.
bool ending_signal_pending() noexcept;

// Runs the pushed steps now, newest first, and forgets them: for a handler
// that ends the process by a signal that will not pass through the chain
// (one the user ignored, set back to its default action). Only
// async-signal-safe calls; to be called with every signal held.
void run_undo_steps() noexcept;

} // namespace varnel
