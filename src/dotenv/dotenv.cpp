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

// Sets each variable (the last assignment of a name wins) unless the
// environment already holds it with a valid UTF-8 value; a value that is not
// UTF-8 is as good as absent. setenv looks each name up along the whole
// environment, which for a file of many variables costs their number
// squared; the new environment is built once instead, in time linear in the
// two.
void set_unless_present(const std::vector<dotenv::Assignment>& assignments) {
    std::vector<char*> array;
    // Where each name stands in `array`; the first entry of a name is the
    // one getenv reads.
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(assignments.size() + 64);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        position.try_emplace(name_of(*entry), array.size());
        array.push_back(*entry);
    }
    const std::size_t given = array.size();
    // Every "NAME=value" the file may set, in one block.
    std::size_t bytes = 0;
    for (const dotenv::Assignment& assignment : assignments) {
        bytes += assignment.key.size() + assignment.value.size() + 2;
    }
    Environment& environment = own_environment();
    char* next = environment.entries.emplace_back(std::make_unique<char[]>(bytes)).get();
    bool changed = false;
    for (const dotenv::Assignment& assignment : assignments) {
        const auto [found, added] = position.try_emplace(assignment.key, array.size());
        // A variable the environment was given with a valid value stays.
        if (!added && found->second < given && array[found->second] == environ[found->second]) {
            const std::string_view current(array[found->second]);
            if (is_valid_utf8(current.substr(current.find('=') + 1))) continue;
        }
        char* const entry = next;
        next = std::ranges::copy(assignment.key, next).out;
        *next++ = '=';
        next = std::ranges::copy(assignment.value, next).out;
        *next++ = '\0';
        if (added) {
            array.push_back(entry);
        } else {
            array[found->second] = entry; // a later assignment wins
        }
        changed = true;
    }
    if (!changed) return;
    array.push_back(nullptr);
    environment.replaced.push_back(environ);
    environ = environment.arrays.emplace_back(std::move(array)).data();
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
