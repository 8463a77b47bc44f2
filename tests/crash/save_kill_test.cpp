// A save killed at each of its system calls, the way a kill, a closed
// terminal window or a power cut can catch it: strace stops varnel at the
// call and sends the signal. Whatever the moment, `.env` holds the old text
// or the new one (in place, perhaps followed by line feeds, which read the
// same); a SIGHUP leaves no temporary file behind; after a SIGKILL, which
// nothing can catch, the next save removes what was left and writes the new
// text.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
#include "support/dotenv_block.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::block;

// The calls a save makes on files and folders. The main loop makes none of
// them while it waits for a key (it polls, reads the terminal and writes
// frames), so their order from the Enter on is the same on every run.
constexpr std::string_view FILE_CALLS =
    "openat,open,read,pread64,pwrite64,fstat,newfstatat,statx,stat,lstat,flock,fchmod,fchown,fsync,fdatasync,"
    "ftruncate,fallocate,rename,renameat,renameat2,unlink,unlinkat,getdents64,close,lseek,readlink,readlinkat";

const std::string NEW_URL = "http://127.0.0.1:9/v1";
const std::string NEW_KEY = "sk-the-new-key";
const std::string OTHER_LINES = "OTHER=kept\n";

struct Case {
    const char* name;
    std::optional<std::string> old_text; // none: there is no .env yet
    bool hard_link;                      // another link elsewhere: rewritten in place

    // The saved block takes the old one's place; the other lines stay.
    [[nodiscard]] std::string new_text() const { return block(NEW_URL, NEW_KEY) + (old_text ? OTHER_LINES : ""); }
};

const Case CASES[] = {
    {"NewFile", std::nullopt, false},
    {"ThroughATemporaryFile", block("http://old.example/v1", "sk-the-old-key") + OTHER_LINES, false},
    {"InPlaceShrinking",
     block("http://a-much-longer-old-address.example/v1", "sk-a-much-longer-old-key-0123456789") + OTHER_LINES, true},
    {"InPlaceGrowing", block("http://o/", "k") + OTHER_LINES, true},
};

// Named in test names and failures by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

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

Options configured(const fs::path& folder) {
    return Options().in(folder).set("API_URL", NEW_URL).set("API_KEY", NEW_KEY);
}

bool traced(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
    }
    return false;
}

// strace attached to `pid` with `arguments`; once it is attached.
class Strace {
public:
    Strace(pid_t pid, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"strace", "-qq", "-p", std::to_string(pid)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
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
        while (!traced(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        attached_ = traced(pid);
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

// One call of a save: its name and which call of that name it is, from 1.
struct Step {
    std::string call;
    int nth = 0;
};

// The file calls from the Enter on the URL screen to the key screen, in
// order, from a save that runs to its end.
std::vector<Step> steps_of_a_save(const Case& c, const fs::path& log) {
    const Folder folder(c);
    Varnel varnel(configured(folder.work()));
    if (!varnel.wait_for_text(URL_SCREEN)) return {};
    Strace strace(varnel.pid(), {"-o", log.string(), "-e", "trace=" + std::string(FILE_CALLS)});
    if (!strace.attached()) return {};
    varnel.send(keys::ENTER);
    if (!varnel.wait_for_text(KEY_SCREEN)) return {};
    strace.stop();
    EXPECT_EQ(folder.text(), c.new_text()) << "a save that is not killed";

    std::vector<Step> steps;
    std::map<std::string, int> seen;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
        std::string call = line.substr(0, paren);
        const int nth = ++seen[call];
        steps.push_back({std::move(call), nth});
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

    for (const Step& step : steps) {
        for (const int signal_number : {SIGKILL, SIGHUP}) {
            SCOPED_TRACE(step.call + " #" + std::to_string(step.nth) + ", " + ::strsignal(signal_number));
            const Folder folder(c);
            {
                Varnel varnel(configured(folder.work()));
                ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
                const std::string inject = "inject=" + step.call + ":signal=" + std::to_string(signal_number) +
                                           ":when=" + std::to_string(step.nth);
                Strace strace(varnel.pid(), {"-o", "/dev/null", "-e", "trace=" + step.call, "-e", inject});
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
            Varnel again(configured(folder.work()));
            ASSERT_TRUE(again.wait_for_text(URL_SCREEN)) << again.describe();
            again.send(keys::ENTER);
            ASSERT_TRUE(again.wait_for_text(KEY_SCREEN)) << again.describe();
            EXPECT_EQ(folder.text(), c.new_text());
            EXPECT_EQ(folder.names(), std::vector<std::string>{".env"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveKilled, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

} // namespace
} // namespace varnel::e2e
