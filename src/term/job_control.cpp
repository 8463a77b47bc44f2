#include "term/job_control.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "core/undo_chain.h"
#include "term/signals.h"
#include "term/terminal_grant.h"

namespace varnel::term {

using held_terminal::Holder;
using held_terminal::Wait;

namespace {

// Whether a shell controls our job: our parent is in our session but in
// another process group. Otherwise the group is orphaned, and the kernel
// drops the SIGTSTP or SIGTTIN that would stop it. (getsid and getpgid are
// plain system calls, safe in a handler.)
bool job_of_a_shell() {
    const pid_t parent = ::getppid();
    return ::getsid(parent) == ::getsid(0) && ::getpgid(parent) != ::getpgrp();
}

// Stops the process the way a job stops, so that the shell reports it as
// stopped by SIGTSTP; where that would be dropped, by SIGSTOP, which always
// stops. Returns once the process has been continued. Called in a handler
// that holds every signal.
void stop_here() {
    if (!job_of_a_shell()) {
        (void)::raise(SIGSTOP);
        return;
    }
    struct sigaction stop_by_default{};
    stop_by_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_by_default.sa_mask);
    struct sigaction ours_before{};
    ::sigaction(SIGTSTP, &stop_by_default, &ours_before);
    (void)::raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr); // the pending SIGTSTP stops us here
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &ours_before, nullptr);
}

// SIGTSTP: the terminal goes back to how it was and the process stops; the
// continue takes it from there. The signals that come meanwhile wait until
// this handler returns, the continue among them.
void on_stop(int) {
    const int saved_errno = errno;
    held_terminal::give_back(Wait::AroundAStop);
    stop_here();
    errno = saved_errno;
}

// Ends the process as a hangup does: SIGHUP is delivered once the handler
// returns, through the undo chain. A SIGHUP the user ignored (`nohup`) takes
// its default action all the same, after the undo chain's steps (a save's
// temporary file among them), the terminal given back already: a process
// that nothing can continue has nothing left to wait for.
void end_as_by_a_hangup() {
    struct sigaction hangup{};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && (hangup.sa_flags & SA_SIGINFO) == 0 &&
        hangup.sa_handler == SIG_IGN) {
        run_undo_steps();
        struct sigaction by_default{};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(SIGHUP, &by_default, nullptr);
    }
    (void)::raise(SIGHUP);
}

// SIGCONT, after any stop, SIGSTOP included (the shell may have put its own
// mode back meanwhile). An ending signal that came while the process was
// stopped (`kill %1` sends SIGTERM, then SIGCONT) ends it wherever it is
// continued, and so does the loss of its shell (the kernel sends an orphaned
// group SIGHUP, then SIGCONT): it is delivered once this handler returns,
// with the terminal given back. Continued in the background, the process
// stops again, as a job that needs its terminal does, and the continue that
// ends that stop comes back here; but where nothing could ever bring it to
// the foreground (the terminal hung up, or no shell controls the job, as
// when its shell has gone with SIGHUP ignored) it ends as a hangup ends it.
void on_continue(int) {
    const int saved_errno = errno;
    if (!held_terminal::held()) {
        // Nothing is taken.
    } else if (ending_signal_pending()) {
        held_terminal::give_back(Wait::BeforeTheEnd);
    } else if (const Holder holder = held_terminal::holder(); holder == Holder::Us) {
        held_terminal::take(Wait::AroundAStop);
        notify_continued(); // the frame is drawn anew
    } else if (holder == Holder::Nobody || !job_of_a_shell()) {
        held_terminal::give_back(Wait::BeforeTheEnd);
        end_as_by_a_hangup();
    } else {
        held_terminal::give_back(Wait::AroundAStop);
        stop_here();
    }
    errno = saved_errno;
}

} // namespace

PreviousHandlers install_job_control() {
    PreviousHandlers previous;
    struct sigaction action{};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    // A stop the user chose to ignore stays ignored.
    ::sigaction(SIGTSTP, nullptr, &previous.stop);
    if (previous.stop.sa_handler != SIG_IGN) {
        action.sa_handler = on_stop;
        ::sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, &previous.resume);
    return previous;
}

void remove_job_control(const PreviousHandlers& previous) {
    ::sigaction(SIGTSTP, &previous.stop, nullptr);
    ::sigaction(SIGCONT, &previous.resume, nullptr);
}

Result<void> wait_for_the_foreground() {
    while (held_terminal::holder() != Holder::Us) {
        struct sigaction ttin{};
        sigset_t held;
        if (::sigaction(SIGTTIN, nullptr, &ttin) != 0 || ::pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 ||
            ttin.sa_handler != SIG_DFL || ::sigismember(&held, SIGTTIN) == 1) {
            return fail("Started in the background with SIGTTIN ignored: Varnel cannot wait there for the terminal; "
                        "start it in the foreground");
        }
        if (!job_of_a_shell()) {
            return fail("Started in the background with no shell to bring it to the foreground; "
                        "start it in the foreground");
        }
        ::kill(0, SIGTTIN);
    }
    return {};
}

} // namespace varnel::term
