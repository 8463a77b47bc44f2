/*
 * Runs the program under test on a pseudo-terminal that libvterm emulates, or without any terminal
 * on plain pipes, and gives tests its screen, raw output, standard error and exit status. The
 * Varnel constructor builds a small fixed environment, forks onto the pty and then starts one
 * reader thread. That thread alone reads the master and the stderr pipe, feeds the bytes to
 * libvterm under mutex_, publishes a settled Screen whenever no synchronized update is open, and
 * wakes waiters on changed_. Other threads steer the reader through the wake pipe: 'h' closes the
 * master, 's' makes it poll again after reading stops or resumes, and any other byte ends the
 * loop. The functions at the end poll /proc for a process's state and children.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <vterm.h>

#include "core/utf8.h"

namespace varnel::e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads errno when called, so it must run straight after the failing call, before anything else
// can change errno.
[[noreturn]] void die(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Gives none for the default colour of the requested side and the palette number for an indexed
// colour. An RGB colour lands at 1000 or above, e.g. rgb(1,2,3) gives 1000 + 0x010203 = 67051, so
// it can never equal a palette index below 256.
std::optional<int> palette_index(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return std::nullopt;
    if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
    // A colour given as RGB: outside the palette, so never one of ours.
    return 1000 + (color.rgb.red << 16 | color.rgb.green << 8 | color.rgb.blue);
}

} // namespace

// Each set() appends, and environment() lets a later entry of the same name replace an earlier
// one, so a later LD_PRELOAD replaces this shim. The caller's ASAN_OPTIONS are kept, with ':' in
// front of the added flag.
Options& Options::slow_io(const std::filesystem::path& file, int milliseconds) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return set("LD_PRELOAD", SLOW_IO_SHIM)
        .set("SLOW_IO_FILE", file.string())
        .set("SLOW_IO_MS", std::to_string(milliseconds))
        // The sanitizer's runtime would insist on being loaded first.
        .set("ASAN_OPTIONS", (asan != nullptr ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
}

// Sets LD_PRELOAD just as slow_io does, so with both in one Options only the shim set last is
// loaded.
Options& Options::signal_in_give_back(int signal_number, int after_call) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return set("LD_PRELOAD", SIGNAL_IN_GIVE_BACK_SHIM)
        .set("SIGNAL_IN_GIVE_BACK", std::to_string(signal_number))
        .set("SIGNAL_IN_GIVE_BACK_AFTER", std::to_string(after_call))
        .set("ASAN_OPTIONS", (asan != nullptr ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
}

namespace {

// The environment of a user with nothing configured, plus `extra`.
std::vector<std::string> environment(const Options& options, const std::filesystem::path& home) {
    // Nothing from the host environment gets in apart from the three sanitizer variables below and
    // the options' own entries.
    std::vector<std::string> env = {"HOME=" + home.string(), "TERM=xterm-256color", "LANG=C.UTF-8"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // Each entry first removes any entry of the same name, e.g. set("TERM", "dumb") replaces
    // TERM=xterm-256color, and of two entries with the same name the later one wins.
    for (const auto& [name, value] : options.env) {
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        env.push_back(name + "=" + value);
    }
    return env;
}

// The pointers aim into the buffers of `strings`, so those strings must outlive the result and
// must not change. The trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A stopped or continued status is neither case and gives none.
std::optional<ExitStatus> decode_status(int raw) {
    if (WIFEXITED(raw)) return ExitStatus{true, WEXITSTATUS(raw), 0};
    if (WIFSIGNALED(raw)) return ExitStatus{false, 0, WTERMSIG(raw)};
    return std::nullopt;
}

// varnel looks for .env in every folder above its working folder, so one
// left in the system's temporary folder (by trying varnel by hand there) would
// be loaded by every test. It is named at once rather than shown as a
// confusing difference on some screen.
void refuse_stray_dotenv() {
    std::error_code error;
    // Climbs from the temporary root to the filesystem root. The parent of "/" is "/" itself, and
    // that is how the loop ends. An error while checking a folder counts as no file there.
    for (std::filesystem::path folder = testing_support::temp_root();; folder = folder.parent_path()) {
        const std::filesystem::path stray = folder / ".env";
        if (std::filesystem::is_regular_file(stray, error)) {
            throw std::runtime_error(stray.string() + " lies above the tests' folders, and varnel would load it "
                                     "in every test: remove it or set TMPDIR to a clean folder");
        }
        if (folder == folder.parent_path()) break;
    }
}

// Loops until every byte is written, because a write may take only part of them. It retries on
// EINTR and throws on any other error.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            die("write to the terminal");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// In a forked child: the signal state a freshly started program has (ignored
// signals would survive the exec), and no core files from the signals the
// tests send.
void reset_signals() {
    // A zero core limit stops the crash signals the tests send from leaving core files behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (int number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE, SIGWINCH, SIGCHLD}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// libvterm calls this from inside vterm_input_write, so it runs on the reader thread with mutex_
// held. A write that fails or is short is ignored.
void terminal_answer(const char* bytes, size_t length, void* user) {
    // Answers to the program's queries go back as if typed.
    const int master = *static_cast<int*>(user);
    (void)!::write(master, bytes, length);
}

} // namespace

// --- Screen ---------------------------------------------------------------

const ScreenCell& Screen::cell(int x, int y) const {
    // Cells are stored row-major, so (x, y) sits at index y * width + x.
    if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("cell outside the screen");
    return cells[static_cast<std::size_t>(y * width + x)];
}

std::string Screen::row(int y) const { return text(0, y, width); }

std::string Screen::text(int x, int y, int columns) const {
    std::string out;
    // Stops at the screen's edge even when `columns` reaches past it. The right half of a wide
    // character adds "", so the result's byte count does not follow the column count.
    for (int i = x; i < x + columns && i < width; ++i) out += cell(i, y).text;
    return out;
}

// Finds the byte offset of `needle` in the row, then maps that offset back to a column by adding
// up the cells' byte sizes. E.g. for cells "日","","a", "a" starts at byte 3: column 1 also sits at
// byte 3 but is empty, so the result is 2.
std::optional<int> Screen::column_of(int y, std::string_view needle) const {
    const std::string line = row(y);
    const auto start = line.find(needle);
    if (start == std::string::npos) return std::nullopt;
    std::size_t bytes = 0;
    for (int x = 0; x < width; ++x) {
        // The test for a non-empty cell skips the empty right half of a wide character, which
        // shares its byte offset with the next cell. A match that begins inside a cell's bytes
        // gives none.
        if (bytes == start && !cell(x, y).text.empty()) return x;
        bytes += cell(x, y).text.size();
    }
    return std::nullopt;
}

std::optional<int> Screen::row_of(std::string_view needle) const {
    for (int y = 0; y < height; ++y) {
        if (row(y).find(needle) != std::string::npos) return y;
    }
    return std::nullopt;
}

std::string Screen::dump() const {
    std::string out;
    for (int y = 0; y < height; ++y) {
        // Pads rows 0 to 9 with a space so their numbers line up with the two-digit ones.
        if (y < 10) out += ' ';
        out += std::to_string(y);
        out += '|';
        out += row(y);
        out += "|\n";
    }
    out += alternate ? "(alternate screen" : "(main screen";
    out += cursor_visible ? ", cursor shown)\n" : ", cursor hidden)\n";
    return out;
}

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

// --- Varnel -----------------------------------------------------------------

Varnel::Varnel(Options options) : options_(std::move(options)) {
    // Runs before any temporary folder exists, so a refusal leaves nothing behind.
    refuse_stray_dotenv();
    // The working directory is also HOME, through environment().
    if (options_.directory.empty()) own_directory_.emplace();
    directory_ = own_directory_ ? own_directory_->path() : options_.directory;

    std::vector<std::string> env = environment(options_, directory_);
    // Another user may not reach the binary where the checkout lives (root's
    // home is 0700): that user runs a copy from a folder anyone may enter.
    std::string binary = options_.binary;
    // The copy and its folder both get mode 0755, so the other user can enter the folder and run
    // the copy.
    if (options_.user) {
        binary_copy_.emplace();
        const fs::path copy = binary_copy_->path() / fs::path(binary).filename();
        fs::copy_file(binary, copy);
        fs::permissions(binary_copy_->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                  fs::perms::group_read | fs::perms::others_read);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::others_read);
        binary = copy.string();
    }
    std::vector<std::string> argv = {binary};
    // With a command, the command replaces argv, and the path actually run (possibly the copy) is
    // passed on in VARNEL.
    if (!options_.command.empty()) {
        argv = options_.command;
        env.push_back("VARNEL=" + binary);
    }
    // Built before the fork, so the child only dup2s, chdirs, changes user and execs, with no
    // allocation.
    std::vector<char*> env_pointers = pointers(env);
    std::vector<char*> argv_pointers = pointers(argv);
    const std::string directory = directory_.string();

    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of the exec'd program. dup2 clears the flag on the copy, so
    // only the program's standard error holds the write end, and the read end sees end of file
    // once the program and everything it started have closed it.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) die("pipe2");
    if (::pipe2(wake_, O_CLOEXEC) != 0) die("pipe2");

    winsize size{};
    size.ws_col = static_cast<unsigned short>(options_.columns);
    size.ws_row = static_cast<unsigned short>(options_.rows);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) die("forkpty");
    // Failure exit codes tell the steps apart: 125 for the pipe or a change of identity, 126 for
    // chdir, 127 for exec.
    if (pid_ == 0) {
        // The child: a new session with the pty as its controlling terminal;
        // standard error goes to the pipe instead.
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Both ends are closed after dup2, so standard output has no reader. Writes then raise
        // SIGPIPE, whose default action reset_signals puts back.
        if (options_.output_to_closed_pipe) {
            int out[2];
            if (::pipe(out) != 0) ::_exit(125);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
        }
        reset_signals();
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        if (const auto user = options_.user) {
            // setgroups and setgid must come before setuid; once the uid has changed, the group
            // can no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0) ::_exit(125);
        }
        ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    // The parent's copy of the write end is already closed, so end of file on stderr_ depends on
    // the child alone.
    stderr_ = err_pipe[0];
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);

    // libvterm takes rows before columns.
    vterm_ = vterm_new(options_.rows, options_.columns);
    vterm_set_utf8(vterm_, 1);
    // &master_ stays valid for the object's whole life, which is as long as libvterm may call
    // back.
    vterm_output_set_callback(vterm_, terminal_answer, &master_);
    vscreen_ = vterm_obtain_screen(vterm_);
    // Shared by every instance. Each instance reaches its own fields through the user pointer
    // `this`, and the callback runs inside vterm_input_write with mutex_ held.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp prop, VTermValue* value, void* user) -> int {
            auto* self = static_cast<Varnel*>(user);
            if (prop == VTERM_PROP_ALTSCREEN) self->alternate_ = value->boolean != 0;
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
            return 1;
        };
        return c;
    }();
    vterm_screen_set_callbacks(vscreen_, &callbacks, this);
    vterm_screen_enable_altscreen(vscreen_, 1);
    vterm_screen_reset(vscreen_, 1);
    // Taken before the reader starts, so no lock is needed, and screen() returns a blank screen of
    // full size until the first output.
    settled_ = snapshot();

    // Started last, once everything it touches exists.
    reader_ = std::thread([this] { read_loop(); });
}

Varnel::~Varnel() {
    // Kills and reaps the child only if wait_exit has not already reaped it. The loop retries a
    // waitpid that a signal interrupted.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    (void)!::write(wake_[1], "x", 1);
    // The 'x' wakes the reader and ends its loop. Joining before closing any descriptor means the
    // reader never polls one that is closed or reused.
    reader_.join();
    if (!master_closed_) ::close(master_);
    for (int fd : {stderr_, wake_[0], wake_[1]}) ::close(fd);
    vterm_free(vterm_);
}

void Varnel::read_loop() {
    char buffer[8192];
    for (;;) {
        bool reading = false;
        {
            std::lock_guard lock(mutex_);
            // The flags are read under the lock, and a descriptor of -1 makes poll skip that
            // entry, so a stopped or finished terminal is not polled.
            reading = !output_closed_ && !reading_stopped_;
        }
        pollfd fds[3] = {{reading ? master_ : -1, POLLIN, 0},
                         {stderr_closed_ ? -1 : stderr_, POLLIN, 0},
                         {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is handled before any data, so a hang-up or a stop takes effect before
        // more output is read.
        if (fds[2].revents != 0) {
            char why = 0;
            if (::read(wake_[0], &why, 1) == 1 && why == 'h' && !master_closed_) {
                std::lock_guard lock(mutex_);
                ::close(master_);
                master_closed_ = true;
                output_closed_ = true;
                changed_.notify_all();
                continue;
            }
            // A zero-byte read or any other wake byte falls through to the return and ends the
            // thread.
            if (why == 's') continue; // reading stopped: poll again without the terminal
            return;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n > 0) {
                const auto now = Clock::now();
                // Records where each chunk starts in output_ and when it was read. The offsets
                // only grow, which lets arrival() search by bisection.
                arrivals_.emplace_back(output_.size(), now);
                output_.append(buffer, static_cast<std::size_t>(n));
                vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
                track_frames(static_cast<std::size_t>(n));
                // settled_ is replaced only when no synchronized update is open after this chunk,
                // so screen() and the waiters never see a half-drawn frame.
                if (!in_frame_) {
                    settled_ = snapshot();
                    settled_.at = now;
                }
            } else if (n == 0 || errno != EINTR) {
                // Stops polling the master on end of file or on a real error, but not on EINTR.
                output_closed_ = true; // EIO: every holder of the terminal has gone
            }
            // Waiters are notified on closure too, so wait_exit can see output_closed_.
            changed_.notify_all();
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n > 0) {
                error_output_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                stderr_closed_ = true;
            }
            changed_.notify_all();
        }
    }
}

void Varnel::track_frames(std::size_t added) {
    // The last marker decides; one may have started in the previous piece.
    // A frame ends by hiding the cursor; a give-back cut into a frame ends it
    // by showing the cursor. (The end of the update comes just before the
    // hidden cursor, perhaps in an earlier piece, so it is no marker.)
    constexpr std::string_view BEGIN_UPDATE = "\x1b[?2026h";
    constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
    constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
    // Starts up to seven bytes (one less than BEGIN_UPDATE's size) before the new bytes, so a
    // marker split across two reads is still found. E.g. with 100 bytes of which 30 are new,
    // `from` = 70 − min(70, 7) = 63.
    const std::size_t from = output_.size() - added - std::min(output_.size() - added, BEGIN_UPDATE.size() - 1);
    const std::string_view piece = std::string_view(output_).substr(from);
    constexpr auto npos = std::string_view::npos;
    const auto begin = piece.rfind(BEGIN_UPDATE);
    const auto hide = piece.rfind(HIDE_CURSOR);
    const auto show = piece.rfind(SHOW_CURSOR);
    const auto end = hide == npos ? show : show == npos ? hide : std::max(hide, show);
    // Only the later of the last begin and the last end counts. If the piece holds neither,
    // in_frame_ keeps its value from earlier pieces.
    if (begin != npos && (end == npos || begin > end)) in_frame_ = true;
    if (end != npos && (begin == npos || end > begin)) in_frame_ = false;
}

// Writes on the caller's thread without the lock. It blocks while the pty's input buffer is full.
void Varnel::send(std::string_view bytes) { write_all(master_, bytes); }

void Varnel::type(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        send(text.substr(i, 1));
        std::this_thread::sleep_for(2ms);
    }
}

// Reads the live libvterm state, not settled_. The caller must hold mutex_ or call before the
// reader starts.
Screen Varnel::snapshot() const {
    Screen screen;
    int rows = 0;
    int columns = 0;
    vterm_get_size(vterm_, &rows, &columns);
    screen.width = columns;
    screen.height = rows;
    screen.alternate = alternate_;
    screen.cursor_visible = cursor_visible_;
    screen.cells.reserve(static_cast<std::size_t>(rows * columns));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vscreen_, VTermPos{y, x}, &cell);
            ScreenCell out;
            // libvterm marks the right half of a wide character with -1 in chars[0]. A cell whose
            // chars[0] is 0 keeps the default " ".
            if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
                out.text.clear(); // right half of a wide character
            } else if (cell.chars[0] != 0) {
                out.text.clear();
                // A base character followed by its combining characters, up to the first 0 or the
                // cell's limit.
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                    append_utf8(out.text, static_cast<char32_t>(cell.chars[i]));
                }
            }
            out.fg = palette_index(cell.fg, true);
            out.bg = palette_index(cell.bg, false);
            out.bold = cell.attrs.bold != 0;
            out.reverse = cell.attrs.reverse != 0;
            screen.cells.push_back(std::move(out));
        }
    }
    return screen;
}

Screen Varnel::screen() const {
    std::lock_guard lock(mutex_);
    // A copy of the last settled screen, which may lag behind a frame still being drawn.
    return settled_;
}

bool Varnel::wait_for(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked once at once, then after every notify. It runs with mutex_ held, so
    // `done` must not call screen(), output() or any other locking member, or the thread
    // deadlocks.
    return changed_.wait_for(lock, timeout, [&] { return done(settled_); });
}

bool Varnel::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for([&](const Screen& screen) { return screen.contains(text); }, timeout);
}

bool Varnel::wait_for_output(const std::function<bool(std::string_view)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(output_); });
}

bool Varnel::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return error_output_.find(text) != std::string::npos; });
}

std::string Varnel::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string Varnel::error_output() const {
    std::lock_guard lock(mutex_);
    return error_output_;
}

// upper_bound finds the first chunk that starts after `offset`, and the chunk before it holds that
// byte. E.g. with chunks at 0 and 100, offset 150 maps to the chunk at 100, as does any offset
// past the output read so far.
Clock::time_point Varnel::arrival(std::size_t offset) const {
    std::lock_guard lock(mutex_);
    auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                                  [](std::size_t value, const auto& chunk) { return value < chunk.first; });
    if (after == arrivals_.begin()) throw std::out_of_range("no output at that offset yet");
    return std::prev(after)->second;
}

termios Varnel::terminal_mode() const {
    termios mode{};
    // The master reports the line settings that the program set on its side of the pty.
    if (::tcgetattr(master_, &mode) != 0) die("tcgetattr");
    return mode;
}

void Varnel::resize(int columns, int rows) {
    // Held so the reader does not feed libvterm while its size changes.
    std::lock_guard lock(mutex_);
    report_size(columns, rows);
    vterm_set_size(vterm_, rows, columns);
}

void Varnel::report_size(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) die("TIOCSWINSZ");
}

void Varnel::signal(int number) {
    // Once the child has been reaped its pid may belong to another process, so no signal is sent
    // after that.
    if (!status_) ::kill(pid_, number);
}

void Varnel::hang_up() {
    // The reader closes the master side, its only holder: the kernel then
    // hangs the terminal up and sends SIGHUP to the program.
    (void)!::write(wake_[1], "h", 1);
}

void Varnel::stop_reading() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set before the wake byte, so the woken reader already sees it when it
        // rebuilds its poll set.
        reading_stopped_ = true;
    }
    (void)!::write(wake_[1], "s", 1);
}

void Varnel::resume_reading() {
    {
        std::lock_guard lock(mutex_);
        reading_stopped_ = false;
    }
    (void)!::write(wake_[1], "s", 1);
}

std::optional<ExitStatus> Varnel::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Polls with WNOHANG every 2 ms until the deadline. Keeping the status in status_ stops later
    // calls and the destructor from calling waitpid again.
    while (!status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = decode_status(raw);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    // Everything written before the end is read before the answer.
    std::unique_lock lock(mutex_);
    // Uses the same deadline. A terminal whose reading was stopped counts as drained, and the
    // status is returned even if draining runs out of time.
    changed_.wait_until(lock, deadline, [&] { return (output_closed_ || reading_stopped_) && stderr_closed_; });
    return status_;
}

std::string Varnel::describe() const {
    std::lock_guard lock(mutex_);
    // snapshot() is taken here, not settled_, so a half-drawn frame shows in failure messages too.
    std::string out = "screen:\n" + snapshot().dump();
    out += "standard error:\n" + error_output_ + "\n";
    out += status_ ? status_->describe() : std::string("still running");
    return out;
}

// --- Running without a terminal --------------------------------------------

DetachedRun run_detached(const Options& options, std::chrono::milliseconds timeout) {
    refuse_stray_dotenv();
    TempDir home;
    const std::filesystem::path directory = options.directory.empty() ? home.path() : options.directory;
    std::vector<std::string> env = environment(options, directory);
    // Only the binary, env and directory of the options are used in this run.
    std::vector<std::string> argv = {options.binary};
    std::vector<char*> env_pointers = pointers(env);
    std::vector<char*> argv_pointers = pointers(argv);
    const std::string dir = directory.string();

    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die("pipe2");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::setsid(); // no controlling terminal: /dev/tty cannot be opened either
        reset_signals();
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(in[1]); // standard input at its end
    ::close(out[1]);
    ::close(err[1]);

    DetachedRun run;
    const auto deadline = Clock::now() + timeout;
    bool out_open = true;
    bool err_open = true;
    char buffer[4096];
    while ((out_open || err_open) && Clock::now() < deadline) {
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // An interrupted poll leaves revents at 0, so the loop simply goes round again. The poll
        // timeout is the time left, never below 0.
        if (::poll(fds, 2, static_cast<int>(std::max<long>(left.count(), 0))) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) out_open = false;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) err_open = false;
        }
    }
    ::close(out[0]);
    ::close(err[0]);

    int raw = 0;
    // Reaping gets only what remains of the same timeout. On expiry the child is killed and
    // reaped, and status stays none.
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            run.status = decode_status(raw);
            return run;
        }
        std::this_thread::sleep_for(2ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return run;
}

// --- Processes --------------------------------------------------------------

std::optional<char> process_state(pid_t pid) {
    const std::optional<std::string> stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ...": the name may hold anything, the state follows its
    // last parenthesis.
    if (!stat) return std::nullopt;
    // E.g. "12 (a) b) S 1 …" has a name holding ") ", and rfind takes the last one, so the state
    // read is 'S'.
    const auto end_of_name = stat->rfind(") ");
    // Makes sure a character follows ") ".
    if (end_of_name == std::string::npos || end_of_name + 2 >= stat->size()) return std::nullopt;
    return (*stat)[end_of_name + 2];
}

bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A process that has gone gives none, which never equals `state`, so the wait runs to the
    // timeout.
    while (process_state(pid) != state) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::optional<pid_t> child_of(pid_t parent, std::chrono::milliseconds timeout) {
    // The main thread's children file lists child pids separated by spaces, and the first is
    // returned. If the file cannot be read it counts as empty and is tried again until the
    // deadline.
    const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::istringstream list(read_text(children).value_or(""));
        pid_t child = 0;
        if (list >> child) return child;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

} // namespace varnel::e2e
