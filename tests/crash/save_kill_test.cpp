// A save killed at each of its system calls, the way a kill, a closed
// terminal window or a power cut can catch it: strace stops varnel at the
// call and sends the signal. Whatever the moment, `.env` holds the old text
// or the new one (in place, perhaps followed by line feeds, which read the
// same); a SIGHUP leaves no temporary file behind; after a SIGKILL, which
// nothing can catch, the next save removes what was left and writes the new
// text. On a full disk that reserves no space ahead, a rewrite in place
// fails part-way and puts the old text back: a SIGHUP then waits until it
// is back. The trace of a save that runs to its end shows the new file
// written to disk before it takes the old one's place.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/save_cases.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

// The calls a save makes on files and folders. The main loop makes none of
// them while it waits for a key (it polls, reads the terminal and writes
// frames), so their order from the Enter on is the same on every run.
constexpr std::string_view FILE_CALLS =
    "openat,open,read,pread64,pwrite64,fstat,newfstatat,statx,stat,lstat,flock,fchmod,fchown,fsync,fdatasync,"
    "ftruncate,fallocate,rename,renameat,renameat2,unlink,unlinkat,getdents64,close,lseek,readlink,readlinkat";

using Case = testing_support::SaveCase;
using testing_support::NEW_KEY;
using testing_support::NEW_URL;
const auto& CASES = testing_support::SAVE_CASES;

// The file and what is around it, for one run.
class Folder {
public:
    explicit Folder(const Case& c) : work_(root_ / "work") {
        fs::create_directory(work_);
        if (c.old_text) {
            std::ofstream(work_ / ".env", std::ios::binary) << *c.old_text;
            fs::permissions(work_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
            if (c.hard_link) fs::create_hard_link(work_ / ".env", root_ / "elsewhere");
        }
    }
    [[nodiscard]] const fs::path& work() const { return work_; }
    [[nodiscard]] std::vector<std::string> names() const { return root_.names("work"); }
    [[nodiscard]] std::optional<std::string> text() const {
        if (!fs::exists(work_ / ".env")) return std::nullopt;
        return read_text(work_ / ".env");
    }

private:
    TempDir root_;
    fs::path work_;
};

Options configured(const fs::path& folder, const Case& c) {
    Options options = Options().in(folder).set("API_URL", NEW_URL).set("API_KEY", NEW_KEY);
    if (!c.full_disk) return options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    return options.set("LD_PRELOAD", FULL_DISK_SHIM)
        .set("FULL_DISK_FILE", (folder / ".env").string())
        .set("FULL_DISK_ROOM", std::to_string(c.old_text->size()))
        // The sanitizer's runtime would insist on being loaded first.
        .set("ASAN_OPTIONS", (asan != nullptr ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
}

bool traced(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
    }
    return false;
}

// The calls of the main loop's idle wait, which it makes at least four
// times a second.
constexpr std::string_view IDLE_CALLS = "poll,ppoll";

// strace attached to `pid`, tracing `calls` into `log` with `arguments`
// besides; once it sees the process's calls. The tracer is set when strace
// seizes the process, a moment before it asks to stop at system calls: a
// call made in between would be missed, and an injection counted from the
// wrong call. So the idle loop's calls are traced too, and the first one in
// the log says that strace sees every call from then on.
class Strace {
public:
    Strace(pid_t pid, std::string_view calls, const fs::path& log, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv = {"strace", "-qq", "-p", std::to_string(pid), "-o", log.string(),
                                         "-e", "trace=" + std::string(calls) + "," + std::string(IDLE_CALLS)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // A log left by an earlier strace would tell of calls this one never saw.
        std::error_code ignored;
        fs::remove(log, ignored);
        // Made before the fork: the harness's reader thread may hold the
        // allocator's lock at that moment, so the child allocates nothing.
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execvp("strace", pointers.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const auto sees_calls = [&] {
            std::error_code error;
            return traced(pid) && fs::file_size(log, error) > 0 && !error;
        };
        while (!sees_calls() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        attached_ = sees_calls();
    }
    ~Strace() { stop(); }
    Strace(const Strace&) = delete;
    Strace& operator=(const Strace&) = delete;

    [[nodiscard]] bool attached() const { return attached_; }
    // Detaches (if the process still runs) and waits for strace to end.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool attached_ = false;
};

// One call of a save: its name, which call of that name it is (from 1) and
// the line strace wrote for it.
struct Step {
    std::string call;
    int nth = 0;
    std::string line;
};

// The file calls from the Enter on the URL screen to the key screen, in
// order, from a save that runs to its end.
std::vector<Step> steps_of_a_save(const Case& c, const fs::path& log) {
    const Folder folder(c);
    Varnel varnel(configured(folder.work(), c));
    if (!varnel.wait_for_text(URL_SCREEN)) return {};
    Strace strace(varnel.pid(), FILE_CALLS, log);
    if (!strace.attached()) return {};
    varnel.send(keys::ENTER);
    if (!varnel.wait_for_text(KEY_SCREEN)) return {};
    strace.stop();
    EXPECT_EQ(folder.text(), c.saved_text()) << "a save that is not killed";

    std::vector<Step> steps;
    std::map<std::string, int> seen;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
        std::string call = line.substr(0, paren);
        if (call == "poll" || call == "ppoll") continue; // the idle loop's
        const int nth = ++seen[call];
        steps.push_back({std::move(call), nth, std::move(line)});
    }
    return steps;
}

// What a kill may leave: the old text, the new one, or the new one followed
// by nothing but line feeds.
bool readable_as_old_or_new(const std::optional<std::string>& text, const Case& c) {
    if (text == c.old_text) return true;
    const std::string new_text = c.new_text();
    if (!text || !text->starts_with(new_text)) return false;
    return text->find_first_not_of('\n', new_text.size()) == std::string::npos;
}

class SaveKilled : public testing::TestWithParam<Case> {};

TEST_P(SaveKilled, AtEveryCallLeavesTheOldOrTheNewTextAndNoTemporaryFile) {
    const Case& c = GetParam();
    TempDir logs;
    const std::vector<Step> steps = steps_of_a_save(c, logs / "trace");
    ASSERT_GT(steps.size(), 5u) << "the save was not traced";
    std::string names;
    for (const Step& step : steps) names += " " + step.call;
    RecordProperty("calls", names);

    // Nothing holds a SIGKILL back while the old text is put back.
    const std::vector<int> signals = c.full_disk ? std::vector<int>{SIGHUP} : std::vector<int>{SIGKILL, SIGHUP};
    for (const Step& step : steps) {
        for (const int signal_number : signals) {
            SCOPED_TRACE(step.call + " #" + std::to_string(step.nth) + ", " + ::strsignal(signal_number));
            const Folder folder(c);
            {
                Varnel varnel(configured(folder.work(), c));
                ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
                const std::string inject = "inject=" + step.call + ":signal=" + std::to_string(signal_number) +
                                           ":when=" + std::to_string(step.nth);
                Strace strace(varnel.pid(), step.call, logs / "injected", {"-e", inject});
                ASSERT_TRUE(strace.attached());
                varnel.send(keys::ENTER);
                const std::optional<ExitStatus> status = varnel.wait_exit(20s);
                ASSERT_TRUE(status.has_value()) << "not killed\n" << varnel.describe();
                EXPECT_EQ(status->signal, signal_number) << status->describe();
            }
            const std::optional<std::string> text = folder.text();
            EXPECT_TRUE(readable_as_old_or_new(text, c)) << text.value_or("(no file)");

            if (signal_number == SIGHUP) {
                const std::vector<std::string> expected =
                    text ? std::vector<std::string>{".env"} : std::vector<std::string>{};
                EXPECT_EQ(folder.names(), expected) << "a temporary file outlived the save";
                continue;
            }
            // Nothing catches a SIGKILL: the next save cleans up after it.
            Varnel again(configured(folder.work(), c));
            ASSERT_TRUE(again.wait_for_text(URL_SCREEN)) << again.describe();
            again.send(keys::ENTER);
            ASSERT_TRUE(again.wait_for_text(KEY_SCREEN)) << again.describe();
            EXPECT_EQ(folder.text(), c.new_text());
            EXPECT_EQ(folder.names(), std::vector<std::string>{".env"});
        }
    }
}

// The number a call that opened a file returned, from its line.
std::optional<std::string> returned_descriptor(const std::string& line) {
    const std::size_t equals = line.rfind(" = ");
    if (equals == std::string::npos) return std::nullopt;
    std::string fd = line.substr(equals + 3);
    fd = fd.substr(0, fd.find(' '));
    if (fd.empty() || fd.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return fd;
}

// The temporary file is written to disk (fsync) before it is renamed over
// `.env`: otherwise a power cut just after the rename can leave an empty
// file where the old text was.
TEST_P(SaveKilled, TheTemporaryFileIsOnDiskBeforeItTakesTheFilesPlace) {
    const Case& c = GetParam();
    if (!c.through_a_temporary_file()) GTEST_SKIP() << "rewritten in place";
    TempDir logs;
    const std::vector<Step> steps = steps_of_a_save(c, logs / "trace");
    ASSERT_GT(steps.size(), 5u) << "the save was not traced";

    std::optional<std::string> temporary; // its descriptor, once opened
    bool synced = false;
    bool renamed = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        if (step.call == "openat" && step.line.find(".env.varnel-") != std::string::npos) {
            temporary = returned_descriptor(step.line);
        } else if (temporary && step.call == "fsync" && step.line.starts_with("fsync(" + *temporary + ")") &&
                   step.line.ends_with(" = 0")) {
            synced = true;
        } else if (step.call.starts_with("rename") && step.line.find(".env.varnel-") != std::string::npos) {
            EXPECT_TRUE(synced) << "renamed before it was written to disk";
            renamed = true;
        }
    }
    EXPECT_TRUE(temporary.has_value()) << "no temporary file was opened";
    EXPECT_TRUE(renamed) << "no temporary file was renamed";
}

// Rewritten in place, `.env` is written to disk (fsync) after its last
// change and before the save ends: a save reported as done survives a power
// cut.
TEST_P(SaveKilled, ARewriteInPlaceIsOnDiskBeforeTheSaveEnds) {
    const Case& c = GetParam();
    if (c.through_a_temporary_file() || c.full_disk) GTEST_SKIP() << "not rewritten in place to its end";
    TempDir logs;
    const std::vector<Step> steps = steps_of_a_save(c, logs / "trace");
    ASSERT_GT(steps.size(), 5u) << "the save was not traced";

    const auto on = [](const Step& step, const std::string& fd) { return step.line.starts_with(step.call + "(" + fd + ","); };
    std::optional<std::string> file; // the descriptor `.env` was last opened as
    bool changed = false;
    bool synced = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        if (step.call == "openat" && step.line.find("/.env\"") != std::string::npos) {
            file = returned_descriptor(step.line);
        } else if (file && (step.call == "pwrite64" || step.call == "ftruncate") && on(step, *file)) {
            changed = true;
            synced = false;
        } else if (file && step.call == "fsync" && step.line.starts_with("fsync(" + *file + ")") &&
                   step.line.ends_with(" = 0")) {
            synced = true;
        }
    }
    EXPECT_TRUE(changed) << "the file was not rewritten through the descriptor it was opened as";
    EXPECT_TRUE(synced) << "the save ended before the rewritten file was on disk";
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveKilled, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

} // namespace
} // namespace varnel::e2e
