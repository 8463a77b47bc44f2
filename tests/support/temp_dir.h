#pragma once

// A fresh temporary folder for a test, and reading back what a file holds.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace varnel::testing_support {

namespace fs = std::filesystem;

// Whether a user other than the owners may go through every folder from the
// root down to `folder` (each lets others search it).
inline bool others_can_reach(const fs::path& folder) {
    fs::path path;
    for (const fs::path& part : fs::absolute(folder)) {
        path /= part;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// Where the tests make their folders: the system's temporary folder (TMPDIR),
// unless other users may not reach it — Debian's libpam-tmpdir gives each
// user /tmp/user/UID, mode 0700 — since some tests run a child or varnel as
// "nobody" in their folder; then /tmp. Each test's own folder is still made
// mode 0700.
inline fs::path temp_root() {
    const fs::path system = fs::temp_directory_path();
    if (others_can_reach(system) || !others_can_reach("/tmp")) return system;
    return "/tmp";
}

// A new folder under temp_root(), removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (temp_root() / "varnel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    // Gives back what a test took away (write and search permissions), so
    // that everything can be removed.
    ~TempDir() {
        std::error_code error;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
        // Each folder is opened up before the walk goes into it.
        for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
             it.increment(error)) {
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(const fs::path& relative) const { return path_ / relative; }

    // Writes `text` to `relative`, creating the folders on the way.
    void write(const fs::path& relative, const std::string& text) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // The names in `relative`, sorted.
    [[nodiscard]] std::vector<std::string> names(const fs::path& relative = {}) const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(path_ / relative)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    fs::path path_;
};

inline std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline fs::perms mode_of(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

} // namespace varnel::testing_support
