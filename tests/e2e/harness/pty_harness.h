#pragma once

// Runs the real varnel binary in a pseudo-terminal and reads its screen back
// through libvterm, the way a user's terminal emulator would show it.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

struct VTerm;
struct VTermScreen;

namespace varnel::e2e {

using namespace std::chrono_literals;

// The tests' temporary folders and file reading.
using testing_support::read_text;
using testing_support::TempDir;

// Keys as a terminal sends them.
namespace keys {
inline constexpr std::string_view ENTER = "\r";
inline constexpr std::string_view ESC = "\x1b";
inline constexpr std::string_view BACKSPACE = "\x7f";
inline constexpr std::string_view TAB = "\t";
inline constexpr std::string_view UP = "\x1b[A";
inline constexpr std::string_view DOWN = "\x1b[B";
inline constexpr std::string_view PAGE_UP = "\x1b[5~";
inline constexpr std::string_view PAGE_DOWN = "\x1b[6~";
inline constexpr std::string_view HOME = "\x1b[H";
inline constexpr std::string_view END = "\x1b[F";
} // namespace keys

// One cell of the emulated screen.
struct ScreenCell {
    std::string text = " ";  // the character(s) of the cell; "" for the right half of a wide one
    std::optional<int> fg;   // palette index, or none for the terminal's default colour
    std::optional<int> bg;
    bool bold = false;
    bool reverse = false;
};

// A copy of the emulated screen at one moment.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<ScreenCell> cells; // row by row
    bool alternate = false;        // the alternate screen is shown
    bool cursor_visible = true;
    std::chrono::steady_clock::time_point at; // when the output that made it was read

    [[nodiscard]] const ScreenCell& cell(int x, int y) const;
    // The texts of the cells of row `y`, one after another.
    [[nodiscard]] std::string row(int y) const;
    // The texts of `columns` cells from (x, y) on.
    [[nodiscard]] std::string text(int x, int y, int columns) const;
    // The column at which `needle` starts on row `y`.
    [[nodiscard]] std::optional<int> column_of(int y, std::string_view needle) const;
    // The first row holding `needle`.
    [[nodiscard]] std::optional<int> row_of(std::string_view needle) const;
    [[nodiscard]] bool contains(std::string_view needle) const { return row_of(needle).has_value(); }
    [[nodiscard]] std::string dump() const; // every row, for failure messages
};

struct ExitStatus {
    bool exited = false; // true: `code` is the exit status; false: killed by `signal`
    int code = 0;
    int signal = 0;
    [[nodiscard]] bool is_exit(int expected) const { return exited && code == expected; }
    [[nodiscard]] std::string describe() const;
};

struct Options {
    int columns = 80;
    int rows = 24;
    // Added to a clean environment (HOME, TERM=xterm-256color, LANG and the
    // sanitizers' options only): no API_URL or API_KEY unless given here.
    std::vector<std::pair<std::string, std::string>> env;
    // The working directory; empty: a fresh temporary directory, removed
    // afterwards.
    std::filesystem::path directory;
    std::string binary = VARNEL_BINARY;
    // Standard output is a pipe whose reader has gone, as in
    // `varnel | true`; standard input stays the terminal.
    bool output_to_closed_pipe = false;
    // Run instead of varnel (a shell that starts it, say); VARNEL in its
    // environment names the binary.
    std::vector<std::string> command;
    // Run as this user, and the group of the same number, once in the
    // working directory (the tests run as root).
    std::optional<uid_t> user;

    Options& set(std::string name, std::string value) {
        env.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Options& in(std::filesystem::path folder) {
        directory = std::move(folder);
        return *this;
    }
    // Every read, write and truncation of `file` (and of its hard links)
    // waits `milliseconds` first, through a preloaded shim.
    Options& slow_io(const std::filesystem::path& file, int milliseconds);
    // Once the terminal's mode is restored, `signal_number` is raised right
    // after the `after_call`-th call of what follows (0: that tcsetattr; then
    // each write and pthread_sigmask), through a preloaded shim
    // that says so on standard error ("signal-in-give-back: raised after ...").
    Options& signal_in_give_back(int signal_number, int after_call);
    Options& size(int width, int height) {
        columns = width;
        rows = height;
        return *this;
    }
};

// The varnel process and the terminal it draws on.
class Varnel {
public:
    explicit Varnel(Options options = {});
    ~Varnel(); // kills the process if it still runs
    Varnel(const Varnel&) = delete;
    Varnel& operator=(const Varnel&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

    void send(std::string_view bytes);
    // Types `text` one byte at a time with a short pause, so that each
    // character arrives as its own read.
    void type(std::string_view text);

    // The screen as it stands between frames: a frame opened by a
    // synchronized update is seen only once it is finished (by hiding the
    // cursor, or by a give-back, which shows it), as a terminal that knows
    // synchronized updates would show it.
    [[nodiscard]] Screen screen() const;
    // Waits until `done` holds for the screen (checked after every frame and
    // every other piece of output), at most `timeout`.
    bool wait_for(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds timeout = 10s);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Waits until `done` holds for the raw bytes written so far.
    bool wait_for_output(const std::function<bool(std::string_view)>& done,
                         std::chrono::milliseconds timeout = 10s);
    bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout = 10s);

    [[nodiscard]] std::string output() const;      // every byte written to the terminal
    [[nodiscard]] std::string error_output() const; // what went to standard error
    // When the byte at `offset` of output() was read from the terminal.
    [[nodiscard]] std::chrono::steady_clock::time_point arrival(std::size_t offset) const;
    // The terminal's mode as the program left it (raw or not, echo ...).
    [[nodiscard]] termios terminal_mode() const;

    // Changes the terminal's size; the kernel sends SIGWINCH to the process.
    void resize(int columns, int rows);
    // Only the size the terminal reports changes (SIGWINCH included); the
    // emulated screen keeps its own, for sizes too large to emulate.
    void report_size(int columns, int rows);
    void signal(int number);
    // The terminal hangs up, as when its window is closed: the kernel sends
    // SIGHUP to the program.
    void hang_up();
    // The terminal stops reading what the program writes, as a stalled
    // emulator would: once the terminal's buffer is full, writes block.
    void stop_reading();
    // ... and reads again, as an emulator done with a large frame does.
    void resume_reading();
    // The exit status, once the process has ended and its output has been
    // read to the end; none if it still runs after `timeout`.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = 10s);

    // The screen, standard error and the exit status, for failure messages.
    [[nodiscard]] std::string describe() const;

private:
    void read_loop();
    void track_frames(std::size_t added); // with mutex_ held
    [[nodiscard]] Screen snapshot() const; // with mutex_ held

    Options options_;
    std::optional<TempDir> own_directory_; // when the options name none
    std::optional<TempDir> binary_copy_;   // for another user, who may not reach the checkout
    std::filesystem::path directory_;
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    int master_ = -1;
    int stderr_ = -1;
    int wake_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    VTerm* vterm_ = nullptr;
    VTermScreen* vscreen_ = nullptr;
    bool alternate_ = false;
    bool cursor_visible_ = true;
    bool in_frame_ = false; // between the start of a synchronized update and the hidden (or shown) cursor
    Screen settled_;
    std::string output_;
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_; // chunk starts
    std::string error_output_;
    bool output_closed_ = false;
    bool master_closed_ = false; // by hang_up()
    bool reading_stopped_ = false; // by stop_reading()
    bool stderr_closed_ = false;
    std::thread reader_;
};

// A run with no terminal at all: a new session without a controlling
// terminal, standard input, output and error on pipes.
struct DetachedRun {
    std::optional<ExitStatus> status; // none: still running after the time-out (then killed)
    std::string out;
    std::string err;
};
DetachedRun run_detached(const Options& options, std::chrono::milliseconds timeout = 10s);

// The state letter of a process as /proc shows it ('T': stopped), or none
// once it has gone.
std::optional<char> process_state(pid_t pid);
// Waits until the process is in `state`, at most `timeout`.
bool wait_for_state(pid_t pid, char state, std::chrono::milliseconds timeout = 10s);
// The one child of a process (varnel, started by a shell), once it exists.
std::optional<pid_t> child_of(pid_t parent, std::chrono::milliseconds timeout = 10s);

} // namespace varnel::e2e
