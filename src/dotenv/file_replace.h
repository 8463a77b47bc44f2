#pragma once

// How a save changes a file without ever leaving it half-written: the new
// text goes to a TempFile beside the target and is renamed over it, or, where
// that cannot be done, the target is rewritten in place; either way under
// locks, and a signal that ends Varnel meanwhile leaves the old text or the
// new one. dotenv.cpp saves the credentials through update_file and reads
// `.env` through read_regular_file; nothing outside this folder uses it.

#include <climits>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace varnel::dotenv {

// A new owner-only file next to the one it will replace; removed again unless
// it was renamed into place, also by a signal that ends the process: its
// creation pushes its own undo step (core/undo_chain.h), and its commit or
// its end pops it, each with signals held, so that no caller holds anything.
// One at a time: saves follow one another.
class TempFile {
public:
    static Result<TempFile> create(const std::filesystem::path& beside);
    // What the names of the temporary files beside `beside` begin with; six
    // letters and digits follow.
    static std::string name_prefix(const std::filesystem::path& beside);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] int fd() const { return fd_.get(); }
    // Closes the file and renames it over `target`.
    Result<void> commit_as(const std::filesystem::path& target);

private:
    TempFile(FileDescriptor fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    // The undo step and what it removes; the handler must reach them, so
    // they are the class's, not an object's.
    static void remove_pending() noexcept;
    static void record(const std::string& path) noexcept;
    static void forget() noexcept;
    static char pending_path_[PATH_MAX];
    static volatile sig_atomic_t pending_;

    FileDescriptor fd_;
    std::filesystem::path path_;
    bool committed_ = false;
};

// Larger files are refused: a settings file is a few lines.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 20;

// The whole text of a regular file (a link to one counts). Opened without
// blocking, so a FIFO cannot hold the program up.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The file a chain of symbolic links ends at: `path` itself when it is not a
// link. The last one need not exist.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Replaces the text of `path` with `make_text(old text)` ("" when there is no
// file), owner-only (mode 0600). A link stays a link and its target gets the
// text. A file that cannot be opened for writing, or whose owner's write
// permission is off, is left as it is and the save fails (also for root).
// The new text goes to a temporary file beside the target, written to disk,
// then renamed over it; where that cannot be done (another owner, other hard
// links, a folder that takes no new file) the target is rewritten in place.
// Either way a failure leaves the old text whole, and a signal that ends the
// process leaves the old text or the new one (in place, perhaps followed by
// line feeds); so does a SIGKILL, but for a rewrite in place of over 4 KiB,
// which it may leave new up to a page boundary and old after it. The folder
// and the target are locked (flock, the target through a descriptor open
// for writing, which NFS and CIFS need) from the read to the replacement, so
// saves at once follow one another; a lock held longer than two seconds, or
// one that fails for another reason than the file system having none, fails
// the save. Under the folder's lock, the temporary files a killed save left
// beside the target are removed. A text over MAX_FILE_SIZE is not written,
// and a file that cannot be made owner-only is not written to.
Result<void> update_file(const std::filesystem::path& path,
                         const std::function<std::string(std::string_view old_text)>& make_text);

} // namespace varnel::dotenv
