#pragma once

#include <csignal>

#include "core/error.h"

namespace varnel::term {

// Job control of the terminal grant (terminal_grant.h): what a stop and a
// continue do to the terminal the program holds, and the wait for the
// foreground of a program started in the background.
//
// While the terminal is held, SIGTSTP gives it back and stops the process as
// a job. The continue that follows any stop, SIGSTOP included, takes it again
// in the foreground (and wakes the event reader, so the frame is drawn
// anew); in the background it gives it back and stops again; where an ending
// signal waits, it gives it back and lets the signal be delivered. Where
// nothing could bring the process to the foreground any more (the terminal
// has hung up, or no shell controls the job), the continue gives the terminal
// back and ends the process as a hangup does, SIGHUP ignored or not.

// The handlers of SIGTSTP (unless it is ignored) and SIGCONT: installed by
// the grant's take() and removed by its give_back(), both holding signals.
// Installing answers the handlers it replaced, which removing puts back.
struct PreviousHandlers {
    struct sigaction stop{};
    struct sigaction resume{};
};
PreviousHandlers install_job_control();
void remove_job_control(const PreviousHandlers& previous);

// Waits, stopped, until the grant's terminal is ours, as a shell's job
// started in the background does: SIGTTIN stops it, and `fg` continues it in
// the foreground. Fails where nothing would ever continue it there (SIGTTIN
// ignored or held, or no shell controls the job).
Result<void> wait_for_the_foreground();

} // namespace varnel::term
