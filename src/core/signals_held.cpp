/*
 * Blocks signals for the calling thread with pthread_sigmask and keeps the mask from before, which
 * the destructor restores whole, so nested holds must end in reverse order.
 */
#include "core/signals_held.h"

#include <pthread.h>

namespace varnel {

SignalsHeld::SignalsHeld() noexcept {
    sigset_t all;
    sigfillset(&all);
    hold(all);
}

SignalsHeld::SignalsHeld(std::initializer_list<int> signal_numbers) noexcept {
    sigset_t some;
    sigemptyset(&some);
    for (const int signal_number : signal_numbers) sigaddset(&some, signal_number);
    hold(some);
}

void SignalsHeld::hold(const sigset_t& signals) noexcept { ::pthread_sigmask(SIG_BLOCK, &signals, &previous_); }

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

} // namespace varnel
