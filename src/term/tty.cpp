#include "term/tty.h"

#include "term/io.h"
#include "term/sequences.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace varnel::term {

// --- Tty --------------------------------------------------------------------

Tty::Tty(int fd, bool owned) : fd_(fd), owned_(owned) {}

Result<Tty> Tty::open() {
    if (::isatty(STDIN_FILENO)) return Tty(STDIN_FILENO, false);
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(errno_error(errno).context("No terminal is attached"));
    return Tty(fd, true);
}

Tty::Tty(Tty&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)),
      raw_(std::exchange(other.raw_, false)), original_(other.original_) {}

Tty& Tty::operator=(Tty&& other) noexcept {
    if (this != &other) {
        Tty previous(std::move(*this)); // gives back what this one held
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        raw_ = std::exchange(other.raw_, false);
        original_ = other.original_;
    }
    return *this;
}

Tty::~Tty() {
    // Normally switched off by the restore already; this only catches paths
    // that never got there.
    if (raw_) (void)disable_raw_mode();
    if (owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

Result<void> Tty::enable_raw_mode() {
    if (raw_) return {};
    termios original{};
    if (::tcgetattr(fd_, &original) != 0) return fail(errno_error(errno).context("Failed to read the terminal mode"));
    termios raw = original;
    // No echo, no line editing, no signals from Ctrl+C or Ctrl+Z, no flow
    // control with Ctrl+S and Ctrl+Q, 8-bit bytes, and read() returns as soon
    // as one byte is there.
    ::cfmakeraw(&raw);
    // The output keeps turning a line feed into a carriage return and a line
    // feed: diagnostic lines written while the screen is up each start in the
    // first column. Frames place the cursor themselves and send no line feed.
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return fail(errno_error(errno).context("Failed to switch raw mode on"));
    original_ = original;
    raw_ = true;
    return {};
}

Result<void> Tty::disable_raw_mode() {
    if (!raw_) return {};
    if (::tcsetattr(fd_, TCSANOW, &original_) != 0) return fail(errno_error(errno).context("Failed to switch raw mode off"));
    raw_ = false;
    return {};
}

// --- Output -----------------------------------------------------------------

Result<void> write_stdout(std::string_view bytes) {
    // Anything the program printed through stdio goes first, in order.
    std::fflush(stdout);
    if (auto written = write_all(STDOUT_FILENO, bytes); !written) {
        return fail(std::move(written.error()).context("Failed to write to the terminal"));
    }
    return {};
}

// --- Restore on fatal signals -------------------------------------------------

namespace {

constexpr std::array RESTORE_SIGNALS{SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

// Raised by the hardware when an instruction faults: it faults again when the
// handler returns, unless the signal was sent by someone (si_code <= 0).
bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE;
}

// Set before the handlers are installed and only read by them.
int g_restore_fd = -1;
termios g_restore_mode{};
std::array<struct sigaction, RESTORE_SIGNALS.size()> g_previous{};
std::array<bool, RESTORE_SIGNALS.size()> g_installed{};

// What a signal handler may do: plain write(2), no allocation, no waiting.
bool write_for_signal(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void restore_and_reraise(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    ::tcsetattr(g_restore_fd, TCSANOW, &g_restore_mode);
    if (write_for_signal(LEAVE_FULL_SCREEN)) write_for_signal(SHOW_CURSOR);
    // Hand the signal to whoever had it before us (the default action,
    // unless a sanitizer or the like installed a handler).
    for (std::size_t i = 0; i < RESTORE_SIGNALS.size(); ++i) {
        if (RESTORE_SIGNALS[i] == signal_number) ::sigaction(signal_number, &g_previous[i], nullptr);
    }
    errno = saved_errno;
    // Every other signal must be raised again, whoever sent it: a hangup from
    // the kernel comes with SI_KERNEL.
    const bool refaults = is_fault(signal_number) && info != nullptr && info->si_code > 0;
    if (!refaults) ::raise(signal_number);
}

} // namespace

void install_restore_on_signal(int tty_fd, const termios& original) {
    remove_restore_on_signal();
    g_restore_fd = tty_fd;
    g_restore_mode = original;
    for (std::size_t i = 0; i < RESTORE_SIGNALS.size(); ++i) {
        struct sigaction current{};
        if (::sigaction(RESTORE_SIGNALS[i], nullptr, &current) != 0) continue;
        // A signal the user chose to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action{};
        action.sa_sigaction = restore_and_reraise;
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigfillset(&action.sa_mask);
        if (::sigaction(RESTORE_SIGNALS[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
    }
}

void remove_restore_on_signal() {
    for (std::size_t i = 0; i < RESTORE_SIGNALS.size(); ++i) {
        if (g_installed[i]) ::sigaction(RESTORE_SIGNALS[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

} // namespace varnel::term
