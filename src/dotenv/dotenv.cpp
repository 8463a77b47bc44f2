#include "dotenv/dotenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "dotenv/file_replace.h"
#include "dotenv/grammar.h"
#include "dotenv/merge.h"

namespace varnel::dotenv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DOTENV_NAME = ".env";

// The strings and the arrays that `environ` pointed to once a file had set
// variables: they live as long as the process, as setenv's do. The arrays
// replaced are kept too: one that setenv allocated is its own no longer, and
// would otherwise be lost.
struct Environment {
    std::deque<std::unique_ptr<char[]>> entries; // "NAME=value", one block per file
    std::deque<std::vector<char*>> arrays;
    std::vector<char**> replaced;
};

Environment& own_environment() {
    static Environment* const environment = new Environment(); // never destroyed: `environ` may point into it
    return *environment;
}

std::string_view name_of(const char* entry) {
    const std::string_view text(entry);
    return text.substr(0, text.find('='));
}

// The environment as a file's assignments leave it, built beside `environ`:
// its entries, then the names the file adds. setenv looks each name up along
// the whole environment, which for a file of many variables costs their
// number squared; this builds the new one once, in time linear in the two.
class NextEnvironment {
public:
    explicit NextEnvironment(std::size_t names_to_add) {
        position_.reserve(names_to_add + 64);
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            position_.try_emplace(name_of(*entry), array_.size());
            array_.push_back(*entry);
        }
        given_ = array_.size();
    }

    // Where the entry of `name` stands: the first of that name, which getenv
    // reads, or a new one at the end.
    std::size_t slot_of(std::string_view name) {
        const auto [found, added] = position_.try_emplace(name, array_.size());
        if (added) array_.push_back(nullptr);
        return found->second;
    }

    // Whether the entry at `slot` stays: the environment was given it, with a
    // valid UTF-8 value. One that is not UTF-8 is as good as absent.
    [[nodiscard]] bool keeps(std::size_t slot) const {
        if (slot >= given_ || array_[slot] != environ[slot]) return false;
        const std::string_view current(array_[slot]);
        return is_valid_utf8(current.substr(current.find('=') + 1));
    }

    // "NAME=value" for the entry at `slot`: a later assignment of a name wins.
    void set(std::size_t slot, char* entry) {
        array_[slot] = entry;
        changed_ = true;
    }

    // From now on `environ`, when anything changed.
    void install(Environment& environment) && {
        if (!changed_) return;
        array_.push_back(nullptr);
        environment.replaced.push_back(environ);
        environ = environment.arrays.emplace_back(std::move(array_)).data();
    }

private:
    std::vector<char*> array_;
    std::unordered_map<std::string_view, std::size_t> position_;
    std::size_t given_ = 0; // the entries `environ` held
    bool changed_ = false;
};

// One block, the process's own, for every "NAME=value" the file may set.
char* block_for(const std::vector<dotenv::Assignment>& assignments, Environment& environment) {
    std::size_t bytes = 0;
    for (const dotenv::Assignment& assignment : assignments) {
        bytes += assignment.key.size() + assignment.value.size() + 2;
    }
    return environment.entries.emplace_back(std::make_unique<char[]>(bytes)).get();
}

// Writes "NAME=value" at `out`; returns where the next entry goes.
char* write_entry(char* out, const dotenv::Assignment& assignment) {
    out = std::ranges::copy(assignment.key, out).out;
    *out++ = '=';
    out = std::ranges::copy(assignment.value, out).out;
    *out++ = '\0';
    return out;
}

// Sets each variable (the last assignment of a name wins) unless the
// environment already holds it with a valid UTF-8 value.
void set_unless_present(const std::vector<dotenv::Assignment>& assignments) {
    Environment& environment = own_environment();
    NextEnvironment next_environment(assignments.size());
    char* room = block_for(assignments, environment);
    for (const dotenv::Assignment& assignment : assignments) {
        const std::size_t slot = next_environment.slot_of(assignment.key);
        if (next_environment.keeps(slot)) continue;
        next_environment.set(slot, room);
        room = write_entry(room, assignment);
    }
    std::move(next_environment).install(environment);
}

Result<void> load_file(const fs::path& path) {
    const Result<std::string> text = dotenv::read_regular_file(path);
    if (!text) return fail(text.error().context("Failed to read " + path.string()));
    const dotenv::ParsedText parsed = dotenv::parse_text(*text);
    set_unless_present(parsed.assignments);
    if (parsed.unparsable_line) {
        return fail("Failed to parse line " + std::to_string(*parsed.unparsable_line) + " of " + path.string());
    }
    return {};
}

// The directory itself, absolute and without a trailing separator, so that
// parent_path() climbs one level at a time.
fs::path absolute_directory(const fs::path& start) {
    std::error_code error;
    fs::path directory = fs::absolute(start, error).lexically_normal();
    if (error) directory = start;
    if (!directory.has_filename() && directory != directory.root_path()) directory = directory.parent_path();
    return directory;
}

// What the environment can carry and the file can hold as text.
bool can_be_saved(std::string_view value) {
    return is_valid_utf8(value) && value.find('\0') == std::string_view::npos;
}

} // namespace

Result<fs::path> load_dotenv(const fs::path& start) {
    // The start folder's own file is looked up through `start` as given: from
    // the working directory that is "./.env", the very file a save writes,
    // found even where a folder above may not be searched. The search
    // upwards goes by absolute paths.
    fs::path directory = absolute_directory(start);
    fs::path candidate = start / DOTENV_NAME;
    for (;;) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode)) {
                if (Result<void> loaded = load_file(candidate); !loaded) return fail(std::move(loaded.error()));
                return candidate;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return fail(errno_error(errno).context("Failed to examine " + candidate.string()));
        }
        const fs::path parent = directory.parent_path();
        if (parent == directory) return fail("No .env file found");
        directory = parent;
        candidate = directory / DOTENV_NAME;
    }
}

Result<fs::path> load_dotenv() { return load_dotenv("."); }

Result<void> write_credentials(const fs::path& directory, std::string_view api_url, std::string_view api_key) {
    if (!can_be_saved(api_url) || !can_be_saved(api_key)) return fail("The URL or the key is not UTF-8 text");
    const std::string block = dotenv::credentials_block(api_url, api_key);
    return dotenv::update_file(directory / DOTENV_NAME,
                               [&](std::string_view old_text) { return dotenv::merge_block(old_text, block); });
}

// The warning carries only the system's text for the failure or a fixed
// phrase, never a path or a value, so nothing from outside reaches the
// terminal through it.
std::optional<std::string> save_credentials(std::string_view api_url, std::string_view api_key) {
    Result<void> saved = write_credentials(".", api_url, api_key);
    if (saved) return std::nullopt;
    // The line reaches the terminal: nothing in it may control it.
    std::string line =
        "Warning: Failed to save credentials to .env file: " + visible_controls(saved.error().message()) + "\n";
    // A warning that cannot be written is still kept, to be written again.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
    return line;
}

} // namespace varnel::dotenv
