#include "core/signals_held.h"

#include <pthread.h>

namespace varnel {

SignalsHeld::SignalsHeld() noexcept {
    sigset_t all;
    sigfillset(&all);
    hold(all);
}

SignalsHeld::SignalsHeld(int signal_number) noexcept {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    hold(one);
}

void SignalsHeld::hold(const sigset_t& signals) noexcept { ::pthread_sigmask(SIG_BLOCK, &signals, &previous_); }

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

} // namespace varnel
