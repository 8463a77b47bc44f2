#include "core/pending_file.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace varnel {

namespace {

// Written only with signals held, read only by handlers: a handler sees the
// whole name or none.
char g_pending_path[PATH_MAX];
volatile sig_atomic_t g_pending = 0;

} // namespace

void note_pending_file(const char* path) noexcept {
    const std::size_t length = std::strlen(path);
    // A longer name cannot have been created; nothing to note.
    if (length >= sizeof g_pending_path) return;
    std::memcpy(g_pending_path, path, length + 1);
    g_pending = 1;
}

void forget_pending_file() noexcept { g_pending = 0; }

void remove_pending_file() noexcept {
    if (g_pending == 0) return;
    ::unlink(g_pending_path);
    g_pending = 0;
}

} // namespace varnel
