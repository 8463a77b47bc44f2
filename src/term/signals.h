#pragma once

#include <termios.h>

namespace varnel::term {

// On every signal whose default action ends the process (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
// SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSYS and the real-time ones): switch raw mode off, leave
// the alternate screen, switch mouse reporting off, show the cursor, then let
// the signal take its default action. On SIGTSTP: the same restore, then
// stop; once continued, take the terminal again as it was. A signal ignored
// at start stays ignored; the writes never wait for the terminal.
// `original` is the terminal mode to restore on `tty_fd`.
void install_restore_on_signal(int tty_fd, const termios& original);
void remove_restore_on_signal();

} // namespace varnel::term
