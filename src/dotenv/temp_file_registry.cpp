#include "dotenv/temp_file_registry.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

#include "core/undo_chain.h"

namespace varnel::dotenv {

namespace {

// Written only with signals held, read only by the handler: it sees the
// whole name or none.
char g_pending_path[PATH_MAX];
volatile sig_atomic_t g_pending = 0;

void remove_pending_file() noexcept {
    if (g_pending == 0) return;
    ::unlink(g_pending_path);
    g_pending = 0;
}

} // namespace

void note_pending_file(const char* path) noexcept {
    const std::size_t length = std::strlen(path);
    // A longer name cannot have been created; nothing to note.
    if (length >= sizeof g_pending_path) return;
    std::memcpy(g_pending_path, path, length + 1);
    if (g_pending == 0) push_undo(remove_pending_file);
    g_pending = 1;
}

void forget_pending_file() noexcept {
    if (g_pending == 0) return;
    g_pending = 0;
    pop_undo(remove_pending_file);
}

} // namespace varnel::dotenv
