#include "dotenv/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "core/signals_held.h"
#include "core/undo_chain.h"

namespace varnel::dotenv {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;
constexpr int MAX_LINKS_FOLLOWED = 40;
// How long a save waits for another one of the same file to finish.
constexpr std::chrono::seconds LOCK_WAIT{2};
constexpr std::chrono::milliseconds LOCK_RETRY{10};

constexpr std::string_view FILE_TOO_LARGE = "The file is over 1 MiB, more than is read at start-up";
constexpr std::string_view TEXT_TOO_LARGE = "The new text would be over 1 MiB, more than is read at start-up";
constexpr std::string_view NOT_OWNER_ONLY =
    "The file belongs to another user and cannot be made readable by its owner only";
constexpr std::string_view STILL_LOCKED = "Another program kept the file locked";

Result<void> errno_failure(int errno_value) { return fail(errno_error(errno_value)); }

Result<void> pwrite_all(int fd, std::string_view text, off_t offset) {
    while (!text.empty()) {
        const ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_failure(errno);
        if (n == 0) return errno_failure(EIO); // no progress: do not spin
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

Result<void> set_owner_only(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno_failure(errno);
    // The umask may have taken the owner's write bit; set the mode exactly.
    // Only the owner may: a key is never left in a file others can read.
    if ((info.st_mode & 07777) == OWNER_ONLY || ::fchmod(fd, OWNER_ONLY) == 0) return {};
    if (errno == EPERM) return fail(Error(std::string(NOT_OWNER_ONLY)));
    return errno_failure(errno);
}

// Opened without blocking, so a FIFO cannot hold the program up before it is
// turned away.
int open_nonblocking(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK); }

Result<struct stat> regular_file_info(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno_error(errno));
    if (S_ISDIR(info.st_mode)) return fail(errno_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(Error("Not a regular file"));
    if (info.st_size > static_cast<off_t>(MAX_FILE_SIZE)) return fail(Error(std::string(FILE_TOO_LARGE)));
    return info;
}

// The file's text; `size` is what fstat said, read in one go where the file
// still holds that much.
Result<std::string> read_all(int fd, off_t size) {
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (text.size() > MAX_FILE_SIZE) return fail(Error(std::string(FILE_TOO_LARGE)));
            text.resize(std::min(text.size() * 2, MAX_FILE_SIZE + 1));
        }
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_error(errno));
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (length > MAX_FILE_SIZE) return fail(Error(std::string(FILE_TOO_LARGE)));
    text.resize(length);
    return text;
}

// The file being replaced, open for reading and writing and locked against
// other saves of it for as long as this object lives.
struct LockedFile {
    FileDescriptor fd;
    struct stat info {};
};

// What `flock` says on a file system that has no locks. NFS and CIFS have
// them, as byte-range locks, which take a descriptor open for writing: on
// one open for reading only (all a folder can be opened as) they say EBADF.
bool means_no_locks(int errno_value, bool writable) {
    return errno_value == ENOLCK || errno_value == EOPNOTSUPP || errno_value == ENOTSUP || errno_value == EINVAL ||
           (errno_value == EBADF && !writable);
}

// Takes the exclusive lock on `fd`, waiting for another holder until
// `deadline`; false when the file system has no locks to give it, which does
// not stop the save. Any other failure does.
Result<bool> lock_before(int fd, bool writable, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            if (means_no_locks(errno, writable)) return false;
            return fail(errno_error(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) return fail(Error(std::string(STILL_LOCKED)));
        std::this_thread::sleep_for(LOCK_RETRY);
    }
    return true;
}

// Opens the regular file at `path` for reading and writing and locks it;
// none when there is no file. A file that cannot be opened for writing, or
// whose owner may not write it (a user's guard, which root would pass), is
// not written to: its owner keeps it as it is. A save that replaced the file
// while we waited for its lock leaves us holding the old one: the new file
// is opened and locked in its turn.
Result<std::optional<LockedFile>> open_locked(const fs::path& path, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        FileDescriptor fd(open_nonblocking(path, O_RDWR));
        if (fd.get() < 0) {
            if (errno == ENOENT) return std::nullopt;
            return fail(errno_error(errno));
        }
        if (Result<bool> locked = lock_before(fd.get(), true, deadline); !locked) {
            return fail(std::move(locked.error()));
        }
        Result<struct stat> info = regular_file_info(fd.get());
        if (!info) return fail(std::move(info.error()));
        if ((info->st_mode & S_IWUSR) == 0) return fail(errno_error(EACCES));
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == info->st_dev && now.st_ino == info->st_ino) {
            return LockedFile{std::move(fd), *info};
        }
        if (std::chrono::steady_clock::now() >= deadline) return fail(Error(std::string(STILL_LOCKED)));
    }
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The folder of the file being replaced, locked against the other saves into
// it for as long as it lives: saves of a file that does not exist yet follow
// one another too. None when the folder cannot be read or locked; the save
// goes on without it.
Result<FileDescriptor> lock_folder(const fs::path& folder, std::chrono::steady_clock::time_point deadline) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return FileDescriptor();
    Result<bool> locked = lock_before(fd.get(), false, deadline);
    if (!locked) return fail(std::move(locked.error()));
    return *locked ? std::move(fd) : FileDescriptor();
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    constexpr std::size_t RANDOM_PART = 6; // mkostemp's XXXXXX
    if (name.size() != prefix.size() + RANDOM_PART || !name.starts_with(prefix)) return false;
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// With the folder locked no other save runs there, so a temporary file of
// ours beside `target` is what a save killed before it could remove it left
// behind (SIGKILL). Only our own regular files of that pattern go.
void remove_leftovers(const FileDescriptor& folder_lock, const fs::path& target) {
    const std::string prefix = TempFile::name_prefix(target);
    std::error_code error;
    for (fs::directory_iterator it(folder_of(target), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!is_temp_name(name, prefix)) continue;
        struct stat info {};
        if (::fstatat(folder_lock.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) ::unlinkat(folder_lock.get(), name.c_str(), 0);
    }
}

// Writes `text` over the file that holds `old_text`, through `fd`, the
// descriptor it was read and locked through, keeping its inode, so its owner
// and other hard links stay. The new text goes in with one write from the
// start, padded with line feeds to the old length when it is shorter, and
// only then is the file cut to length. Growing, the space is reserved first,
// so that a full disk fails the save before a byte has changed; should a
// write fail all the same, the old text is put back. Signals are held from
// the first byte written until the file is whole again, so a signal that
// ends the process leaves the old text, the new one, or the new one followed
// by line feeds, which read alike. A SIGKILL, which cannot be
// held, leaves the same as long as the padded text fits in one page (4 KiB):
// the kernel stops a write only between pages, so a longer one may be left
// as the new text up to a page boundary and the old text after it.
Result<void> rewrite_in_place(FileDescriptor& fd, std::string_view old_text, std::string_view text) {
    if (Result<void> mode = set_owner_only(fd.get()); !mode) return mode;

    const auto old_size = static_cast<off_t>(old_text.size());
    const auto new_size = static_cast<off_t>(text.size());
    if (new_size > old_size) {
        // A file system that reserves nothing ahead still gets the write,
        // which is undone if the disk fills.
        const int reserved = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, new_size);
        if (reserved != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return errno_failure(errno);
    }
    std::string padded(text);
    if (new_size < old_size) padded.append(old_text.size() - text.size(), '\n');
    {
        const SignalsHeld held;
        Result<void> written = pwrite_all(fd.get(), padded, 0);
        if (written && new_size < old_size && ::ftruncate(fd.get(), new_size) != 0) written = errno_failure(errno);
        if (!written) {
            (void)pwrite_all(fd.get(), old_text, 0);
            (void)::ftruncate(fd.get(), old_size);
            return written;
        }
    }
    if (::fsync(fd.get()) != 0) return errno_failure(errno);
    return fd.close();
}

// Writes `text` to a new owner-only file beside `path` and renames it over
// `path`, so that `path` holds either the old text or the whole new one.
Result<void> replace_through_temp(const fs::path& path, std::string_view text) {
    Result<TempFile> temp = TempFile::create(path);
    if (!temp) return fail(std::move(temp.error()));
    if (Result<void> mode = set_owner_only(temp->fd()); !mode) return mode;
    if (Result<void> written = pwrite_all(temp->fd(), text, 0); !written) return written;
    if (::fsync(temp->fd()) != 0) return errno_failure(errno);
    if (Result<void> renamed = temp->commit_as(path); !renamed) return renamed;
    // Make the rename itself durable; the new file is in place either way.
    if (const FileDescriptor dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

} // namespace

std::string TempFile::name_prefix(const fs::path& beside) {
    // Hidden like the file it stands in for: ".env.varnel-XXXXXX".
    std::string file = beside.filename().string();
    // A char, not ".": GCC 12 at -O2 and above warns falsely of overlapping
    // copies when a one-character string goes into a std::string (GCC bug 105329).
    if (!file.starts_with('.')) file.insert(file.begin(), '.');
    return file + ".varnel-";
}

// The temporary file that a save has made and not yet renamed into place
// (saves follow one another, so there is at most one): the undo step of a
// TempFile, which a signal that ends the process runs, so that a kill leaves
// no copy of the key behind. Written only with signals held, read only by
// the step: it sees the whole name or none.
char TempFile::pending_path_[PATH_MAX];
volatile sig_atomic_t TempFile::pending_ = 0;

void TempFile::remove_pending() noexcept {
    if (pending_ == 0) return;
    ::unlink(pending_path_);
    pending_ = 0;
}

void TempFile::record(const std::string& path) noexcept {
    // A longer name cannot have been created; nothing to record.
    if (path.size() >= sizeof pending_path_) return;
    std::memcpy(pending_path_, path.c_str(), path.size() + 1);
    if (pending_ == 0) push_undo(remove_pending);
    pending_ = 1;
}

void TempFile::forget() noexcept {
    if (pending_ == 0) return;
    pending_ = 0;
    pop_undo(remove_pending);
}

Result<TempFile> TempFile::create(const fs::path& beside) {
    std::string name = (folder_of(beside) / (name_prefix(beside) + "XXXXXX")).string();
    // The file and its undo step come together: no signal finds the one
    // without the other.
    const SignalsHeld held;
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_error(errno));
    record(name);
    return TempFile(std::move(fd), std::move(name));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), committed_(std::exchange(other.committed_, true)) {}

TempFile::~TempFile() {
    if (committed_) return;
    const SignalsHeld held;
    ::unlink(path_.c_str());
    forget();
}

Result<void> TempFile::commit_as(const fs::path& target) {
    if (Result<void> closed = fd_.close(); !closed) return closed;
    const SignalsHeld held;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno_failure(errno);
    forget();
    committed_ = true;
    return {};
}

Result<std::string> read_regular_file(const fs::path& path) {
    const FileDescriptor fd(open_nonblocking(path, O_RDONLY));
    if (fd.get() < 0) return fail(errno_error(errno));
    const Result<struct stat> info = regular_file_info(fd.get());
    if (!info) return fail(info.error());
    return read_all(fd.get(), info->st_size);
}

Result<fs::path> resolve_links(const fs::path& path) {
    fs::path current = path;
    for (int followed = 0; followed <= MAX_LINKS_FOLLOWED; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return fail(errno_error(errno));
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno_error(errno));
        if (static_cast<std::size_t>(n) >= target.size()) return fail(errno_error(ENAMETOOLONG));
        target.resize(static_cast<std::size_t>(n));
        const fs::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(errno_error(ELOOP));
}

Result<void> update_file(const fs::path& path,
                         const std::function<std::string(std::string_view old_text)>& make_text) {
    Result<fs::path> target = resolve_links(path);
    if (!target) return fail(std::move(target.error()));

    // The folder, then the old file, are locked from before it is read until
    // its new text is in place, so that two saves at once follow one another,
    // and another program's lock on the file is waited for. The file is read
    // through the descriptor whose links and owner decide how it is written;
    // one that cannot be read is an error, as its other lines would
    // otherwise be lost.
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    Result<FileDescriptor> folder_lock = lock_folder(folder_of(*target), deadline);
    if (!folder_lock) return fail(std::move(folder_lock.error()));
    if (folder_lock->valid()) remove_leftovers(*folder_lock, *target);
    Result<std::optional<LockedFile>> old_file = open_locked(*target, deadline);
    if (!old_file) return fail(std::move(old_file.error()));
    std::optional<std::string> old_text;
    if (*old_file) {
        Result<std::string> text = read_all((*old_file)->fd.get(), (*old_file)->info.st_size);
        if (!text) return fail(std::move(text.error()));
        old_text = std::move(*text);
    }

    const std::string text = make_text(old_text.value_or(""));
    // Never write what the next start would not read.
    if (text.size() > MAX_FILE_SIZE) return fail(Error(std::string(TEXT_TOO_LARGE)));
    if (!old_text) return replace_through_temp(*target, text);

    LockedFile& locked = **old_file;
    if (locked.info.st_nlink > 1 || locked.info.st_uid != ::geteuid()) {
        return rewrite_in_place(locked.fd, *old_text, text);
    }
    Result<void> replaced = replace_through_temp(*target, text);
    // A folder that takes no new file, or a disk too full for a second copy:
    // the file itself may still be writable.
    if (!replaced) return rewrite_in_place(locked.fd, *old_text, text);
    return replaced;
}

} // namespace varnel::dotenv
