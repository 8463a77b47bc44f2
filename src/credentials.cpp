#include "credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/utf8.h"

namespace varnel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DOTENV_NAME = ".env";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

Error system_error(int errno_value) { return Error(system_message(errno_value)); }

// ---------------------------------------------------------------------------
// Reading .env
//
// Accepted, line by line (LF or CRLF endings):
//   - blank lines, and lines whose first non-blank character is "#": skipped;
//   - KEY=VALUE, where KEY is [A-Za-z_][A-Za-z0-9_.]*; spaces and tabs may
//     stand before the key and on either side of the "=";
//   - a leading "export " before the key, which is ignored;
//   - VALUE unquoted: the rest of the line, without the blanks around it; a
//     "#" with a space or tab before it starts a comment; other "#"s, quotes
//     inside and "$" are kept as they are;
//   - VALUE in single quotes: taken literally, up to the next single quote;
//   - VALUE in double quotes: \n, \" and \\ stand for a line feed, a quote and
//     a backslash; any other backslash is kept;
//   - after a quoted value only blanks and a "#" comment may follow.
// A UTF-8 byte-order mark at the start of the file is skipped. The first line
// that does not fit (no "=", a bad key, an unclosed quote, bytes that are not
// UTF-8) ends the loading; the variables of the lines before it stay set.
// ---------------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

std::string_view trim_blanks_front(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_blanks_back(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A line without its line feed and the carriage return of a CRLF ending.
std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_skipped_line(std::string_view line) {
    line = trim_blanks_front(line);
    return line.empty() || line.front() == '#';
}

// Splits "[export ]KEY =" off the front of `line`; returns the key and leaves
// `line` just after the "=".
std::optional<std::string_view> take_key(std::string_view& line) {
    std::string_view rest = trim_blanks_front(line);
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) rest = trim_blanks_front(rest.substr(6));
    if (rest.empty() || !is_key_start(rest.front())) return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && is_key_char(rest[end])) ++end;
    const std::string_view key = rest.substr(0, end);
    rest = trim_blanks_front(rest.substr(end));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    line = rest.substr(1);
    return key;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool only_comment_left(std::string_view rest) {
    rest = trim_blanks_front(rest);
    return rest.empty() || rest.front() == '#';
}

std::optional<std::string> parse_value(std::string_view text) {
    text = trim_blanks_front(text);
    if (text.starts_with('\'')) {
        const std::size_t close = text.find('\'', 1);
        if (close == std::string_view::npos || !only_comment_left(text.substr(close + 1))) return std::nullopt;
        return std::string(text.substr(1, close - 1));
    }
    if (text.starts_with('"')) {
        std::string value;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                if (!only_comment_left(text.substr(i + 1))) return std::nullopt;
                return value;
            }
            if (c == '\\' && i + 1 < text.size()) {
                const char next = text[i + 1];
                if (next == 'n' || next == '"' || next == '\\') {
                    value += next == 'n' ? '\n' : next;
                    ++i;
                    continue;
                }
            }
            value += c;
        }
        return std::nullopt; // no closing quote
    }
    // Unquoted: a "#" starts a comment only after a blank, so "a#b" is a value.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i > 0 && is_blank(text[i - 1])) {
            text = text.substr(0, i);
            break;
        }
    }
    return std::string(trim_blanks_back(text));
}

struct Assignment {
    std::string_view key;
    std::string value;
};

// nullopt for a line that cannot be parsed.
std::optional<Assignment> parse_assignment(std::string_view line) {
    if (!is_valid_utf8(line) || line.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::string_view> key = take_key(line);
    if (!key) return std::nullopt;
    std::optional<std::string> value = parse_value(line);
    if (!value) return std::nullopt;
    return Assignment{*key, std::move(*value)};
}

// Sets the variable unless the environment already holds it with a valid
// UTF-8 value; a value that is not UTF-8 is as good as absent.
void set_unless_present(const std::string& key, const std::string& value) {
    const char* current = std::getenv(key.c_str());
    if (current != nullptr && is_valid_utf8(current)) return;
    ::setenv(key.c_str(), value.c_str(), 1);
}

Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(system_error(errno));
    // Opened without blocking and checked here, so a FIFO named .env cannot
    // hold the program up.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(system_error(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return fail(system_error(EISDIR));
        return fail(Error(path.string() + " is not a regular file"));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(system_error(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

Result<void> load_file(const fs::path& path) {
    Result<std::string> text = read_file(path);
    if (!text) return fail(std::move(text.error()).context("Failed to read " + path.string()));
    std::string_view rest = *text;
    if (rest.starts_with(BYTE_ORDER_MARK)) rest.remove_prefix(BYTE_ORDER_MARK.size());

    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = without_line_end(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (is_skipped_line(line)) continue;
        std::optional<Assignment> assignment = parse_assignment(line);
        if (!assignment) {
            return fail("Failed to parse line " + std::to_string(number) + " of " + path.string());
        }
        set_unless_present(std::string(assignment->key), assignment->value);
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

// ---------------------------------------------------------------------------
// Writing .env
// ---------------------------------------------------------------------------

constexpr std::string_view BLOCK_HEADER = "# Varnel Configuration";
constexpr std::string_view URL_COMMENT = "# API URL";
constexpr std::string_view KEY_COMMENT = "# API Key";

std::string credentials_block(std::string_view api_url, std::string_view api_key) {
    std::string block;
    block.append(BLOCK_HEADER).append("\n");
    block.append(URL_COMMENT).append("\nAPI_URL=").append(api_url).append("\n\n");
    block.append(KEY_COMMENT).append("\nAPI_KEY=").append(api_key).append("\n");
    return block;
}

// How a line of an existing file relates to the block a save writes.
enum class LineKind : std::uint8_t {
    Credential, // API_URL= or API_KEY=, with or without "export "
    Header,     // "# Varnel Configuration"
    Comment,    // "# API URL" or "# API Key"
    Blank,
    Other,
};

LineKind classify(std::string_view line) {
    line = trim_blanks_back(without_line_end(line));
    if (trim_blanks_front(line).empty()) return LineKind::Blank;
    if (line == BLOCK_HEADER) return LineKind::Header;
    if (line == URL_COMMENT || line == KEY_COMMENT) return LineKind::Comment;
    std::string_view rest = line;
    if (const std::optional<std::string_view> key = take_key(rest); key && (*key == "API_URL" || *key == "API_KEY")) {
        return LineKind::Credential;
    }
    return LineKind::Other;
}

// Lines with their own endings, so that every kept line is written back
// byte for byte.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// The existing text with its credential lines and earlier Varnel block taken
// out and the new block put in their place (or at the end).
//
// Lines that are credentials, Varnel comments or blank form clusters. A
// cluster that holds a credential line or the header is an old block: its
// credentials, comments and the blank lines between them go; blank lines at
// its edges separate it from the user's lines and stay. A lone "# API URL"
// comment elsewhere is the user's and stays.
std::string merge_credentials(std::string_view old_text, std::string_view block) {
    const std::vector<std::string_view> lines = split_lines(old_text);
    std::vector<LineKind> kinds;
    kinds.reserve(lines.size());
    for (const std::string_view line : lines) kinds.push_back(classify(line));

    std::vector<bool> removed(lines.size(), false);
    std::optional<std::size_t> block_at;
    for (std::size_t begin = 0; begin < lines.size();) {
        if (kinds[begin] == LineKind::Other) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        bool old_block = false;
        std::optional<std::size_t> first_marked;
        std::size_t last_marked = 0;
        for (; end < lines.size() && kinds[end] != LineKind::Other; ++end) {
            if (kinds[end] == LineKind::Blank) continue;
            old_block = old_block || kinds[end] == LineKind::Credential || kinds[end] == LineKind::Header;
            if (!first_marked) first_marked = end;
            last_marked = end;
        }
        if (old_block) {
            for (std::size_t i = *first_marked; i <= last_marked; ++i) removed[i] = true;
            if (!block_at) block_at = *first_marked;
        }
        begin = end;
    }

    std::string text;
    text.reserve(old_text.size() + block.size() + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (block_at == i) text += block;
        if (removed[i]) continue;
        text += lines[i];
        // Only the last line can lack its line feed; the file ends with one.
        if (text.back() != '\n') text += '\n';
    }
    if (!block_at) {
        if (!lines.empty() && kinds.back() != LineKind::Blank) text += '\n';
        text += block;
    }
    return text;
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error(errno));
        if (n == 0) return fail(system_error(EIO)); // no progress: do not spin
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The existing file's text, empty when there is none. A file that cannot be
// read is an error: its other lines would otherwise be lost.
Result<std::string> existing_text(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::string();
        return fail(system_error(errno));
    }
    return read_file(path);
}

// Writes `text` to a new owner-only file in `directory` and renames it over
// `path`, so that `path` holds either the old text or the whole new one.
Result<void> replace_file(const fs::path& directory, const fs::path& path, std::string_view text) {
    std::string temp = (directory / ".env.varnel-XXXXXX").string();
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno));

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(system_error(error));
    };
    // The umask may have taken the owner's write bit; set the mode exactly.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return abandon(errno);
    if (Result<void> written = write_all(fd, text); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(system_error(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(system_error(error));
    }
    // Make the rename itself durable; the new file is in place either way.
    if (const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

} // namespace

Result<fs::path> load_dotenv(const fs::path& start) {
    fs::path directory = absolute_directory(start);
    for (;;) {
        const fs::path candidate = directory / DOTENV_NAME;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode)) {
                if (Result<void> loaded = load_file(candidate); !loaded) return fail(std::move(loaded.error()));
                return candidate;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return fail(system_error(errno).context("Failed to examine " + candidate.string()));
        }
        const fs::path parent = directory.parent_path();
        if (parent == directory) return fail("No .env file found");
        directory = parent;
    }
}

Result<fs::path> load_dotenv() {
    std::error_code error;
    const fs::path working = fs::current_path(error);
    if (error) return fail(Error(error.message()).context("Failed to read the working directory"));
    return load_dotenv(working);
}

Result<void> write_credentials(const fs::path& directory, std::string_view api_url, std::string_view api_key) {
    const fs::path path = directory / DOTENV_NAME;
    Result<std::string> old_text = existing_text(path);
    if (!old_text) return fail(std::move(old_text.error()));
    return replace_file(directory, path, merge_credentials(*old_text, credentials_block(api_url, api_key)));
}

void save_credentials(std::string_view api_url, std::string_view api_key) {
    if (Result<void> saved = write_credentials(".", api_url, api_key); !saved) {
        std::fprintf(stderr, "Warning: Failed to save credentials to .env file: %s\n", saved.error().message().c_str());
        std::fflush(stderr);
    }
}

} // namespace varnel
