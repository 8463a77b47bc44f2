// Preloaded into varnel by the tests of a stop or a continue that comes while
// the terminal is being given back: from the call that restores the user's
// mode (a tcsetattr of a mode with line editing on) onwards, the
// SIGNAL_IN_GIVE_BACK_AFTER-th of the calls below (0: that tcsetattr itself)
// is followed at once by the signal SIGNAL_IN_GIVE_BACK, raised once. Having
// raised it, the shim says so on standard error, so that a test knows when
// its count went past the last call. The calls counted are tcsetattr, write
// and pthread_sigmask: a signal raised after any other call is delivered
// where one of these would have it delivered, since between two changes of
// the signal mask it arrives either at once or when the mask lets it through.

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "support/next_symbol.h"

namespace {

struct Plan {
    int signal_number = 0;
    long after = -1;
};

const Plan& plan() {
    static const Plan planned = [] {
        const char* number = std::getenv("SIGNAL_IN_GIVE_BACK");
        const char* after = std::getenv("SIGNAL_IN_GIVE_BACK_AFTER");
        if (number == nullptr || after == nullptr) return Plan{};
        return Plan{std::atoi(number), std::atol(after)};
    }();
    return planned;
}

bool g_armed = false;
long g_calls = 0;

// After each counted call, once armed. Only async-signal-safe calls: the
// handlers that the signal runs make calls counted here too.
void after_call(const char* name) {
    if (!g_armed || plan().signal_number == 0) return;
    if (g_calls++ != plan().after) return;
    g_armed = false;
    static const auto real_write =
        varnel::testing_support::next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    const char said[] = "signal-in-give-back: raised after ";
    (void)real_write(STDERR_FILENO, said, sizeof said - 1);
    (void)real_write(STDERR_FILENO, name, std::strlen(name));
    (void)real_write(STDERR_FILENO, "\n", 1);
    (void)::raise(plan().signal_number);
}

using varnel::testing_support::next_symbol;

} // namespace

extern "C" {

int tcsetattr(int fd, int when, const termios* mode) {
    static const auto real = next_symbol<int (*)(int, int, const termios*)>("tcsetattr");
    const int result = real(fd, when, mode);
    // Armed once only: the handlers' own give-backs and takes are not counted
    // from anew.
    if (mode != nullptr && (mode->c_lflag & ICANON) != 0 && g_calls == 0) g_armed = true;
    after_call("tcsetattr");
    return result;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t result = real(fd, buffer, count);
    after_call("write");
    return result;
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* previous) {
    static const auto real = next_symbol<int (*)(int, const sigset_t*, sigset_t*)>("pthread_sigmask");
    const int result = real(how, set, previous);
    after_call("pthread_sigmask");
    return result;
}

} // extern "C"
