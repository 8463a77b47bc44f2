#include "dotenv/dotenv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/text.h"
#include "core/utf8.h"
#include "dotenv/file_replace.h"
#include "dotenv/grammar.h"
#include "dotenv/merge.h"

namespace varnel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DOTENV_NAME = ".env";

// Sets the variable unless the environment already holds it with a valid
// UTF-8 value; a value that is not UTF-8 is as good as absent.
void set_unless_present(const std::string& key, const std::string& value) {
    const char* current = std::getenv(key.c_str());
    if (current != nullptr && is_valid_utf8(current)) return;
    ::setenv(key.c_str(), value.c_str(), 1);
}

Result<void> load_file(const fs::path& path) {
    const Result<std::string> text = dotenv::read_regular_file(path);
    if (!text) return fail(text.error().context("Failed to read " + path.string()));
    const dotenv::ParsedText parsed = dotenv::parse_text(*text);
    for (const dotenv::Assignment& assignment : parsed.assignments) {
        set_unless_present(assignment.key, assignment.value);
    }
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
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return line;
}

} // namespace varnel
