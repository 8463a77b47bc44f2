// Preloaded into varnel by the end-to-end tests: every fsync(2) first sleeps
// VARNEL_TEST_FSYNC_DELAY_MS milliseconds, so that a save of .env takes as
// long as on a busy disk.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (const char* delay = std::getenv("VARNEL_TEST_FSYNC_DELAY_MS")) {
        const long ms = std::strtol(delay, nullptr, 10);
        timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
        while (::nanosleep(&pause, &pause) != 0) {
        }
    }
    return real(fd);
}
