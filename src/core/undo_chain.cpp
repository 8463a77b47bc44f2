#include "core/undo_chain.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "core/signals_held.h"

namespace varnel {

namespace {

// Every catchable signal whose default action ends the process; the
// real-time ones are added when the handlers are installed.
constexpr std::array ENDING_SIGNALS{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                                    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGTERM, SIGSTKFLT,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Changed only with every signal held; read only by the handlers.
std::array<UndoStep, MAX_UNDO_STEPS> g_steps{};
volatile sig_atomic_t g_count = 0;

std::array<struct sigaction, NSIG> g_previous{};
std::array<bool, NSIG> g_installed{};

// The handlers' own stack: a stack overflow leaves none for them. 64 KiB is
// well over what the steps use.
constexpr std::size_t ALTERNATE_STACK_SIZE = std::size_t{64} << 10;
alignas(16) char g_alternate_stack[ALTERNATE_STACK_SIZE];
stack_t g_previous_stack{};

// Raised by the hardware when an instruction faults: it faults again when the
// handler returns, unless the signal was sent by someone (si_code <= 0).
bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL;
}

void run_steps() noexcept {
    for (int at = g_count - 1; at >= 0; --at) g_steps[static_cast<std::size_t>(at)]();
    g_count = 0;
}

void undo_and_reraise(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    run_steps();
    // Hand the signal to whoever had it before us (the default action,
    // unless a sanitizer or the like installed a handler).
    ::sigaction(signal_number, &g_previous[static_cast<std::size_t>(signal_number)], nullptr);
    errno = saved_errno;
    // Every other signal must be raised again, whoever sent it: a hangup from
    // the kernel comes with SI_KERNEL.
    const bool refaults = is_fault(signal_number) && info != nullptr && info->si_code > 0;
    if (!refaults) (void)::raise(signal_number);
}

void install(int signal_number) {
    const auto at = static_cast<std::size_t>(signal_number);
    struct sigaction current{};
    if (::sigaction(signal_number, nullptr, &current) != 0) return;
    // A signal the user chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO)) return;
    struct sigaction action{};
    action.sa_sigaction = undo_and_reraise;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal_number, &action, &g_previous[at]) == 0) g_installed[at] = true;
}

void install_handlers() {
    const stack_t alternate{.ss_sp = g_alternate_stack, .ss_flags = 0, .ss_size = sizeof g_alternate_stack};
    ::sigaltstack(&alternate, &g_previous_stack);
    for (const int signal_number : ENDING_SIGNALS) install(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) install(signal_number);
}

void remove_handlers() {
    for (std::size_t signal_number = 1; signal_number < g_installed.size(); ++signal_number) {
        if (g_installed[signal_number]) ::sigaction(static_cast<int>(signal_number), &g_previous[signal_number], nullptr);
        g_installed[signal_number] = false;
    }
    // The stack that was there before ours, or none.
    if ((g_previous_stack.ss_flags & SS_DISABLE) != 0) {
        const stack_t none{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
        ::sigaltstack(&none, nullptr);
    } else {
        ::sigaltstack(&g_previous_stack, nullptr);
    }
}

} // namespace

void push_undo(UndoStep step) noexcept {
    const SignalsHeld held;
    if (g_count == MAX_UNDO_STEPS) std::abort();
    if (g_count == 0) install_handlers();
    g_steps[static_cast<std::size_t>(g_count)] = step;
    g_count = g_count + 1;
}

void pop_undo(UndoStep step) noexcept {
    const SignalsHeld held;
    for (int at = g_count - 1; at >= 0; --at) {
        if (g_steps[static_cast<std::size_t>(at)] != step) continue;
        for (int after = at + 1; after < g_count; ++after) {
            g_steps[static_cast<std::size_t>(after - 1)] = g_steps[static_cast<std::size_t>(after)];
        }
        g_count = g_count - 1;
        if (g_count == 0) remove_handlers();
        return;
    }
}

void run_undo_steps() noexcept { run_steps(); }

bool ending_signal_pending() noexcept {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (std::size_t signal_number = 1; signal_number < g_installed.size(); ++signal_number) {
        if (g_installed[signal_number] && ::sigismember(&pending, static_cast<int>(signal_number)) == 1) return true;
    }
    return false;
}

} // namespace varnel
