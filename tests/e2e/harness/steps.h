#pragma once

// The common walks through varnel's screens, for the end-to-end tests and the
// benchmarks. Each returns false when a screen did not come in time.

#include <cstddef>
#include <string>
#include <string_view>

#include "e2e/harness/pty_harness.h"

namespace varnel::e2e {

// Texts that tell the screens apart.
inline constexpr std::string_view URL_SCREEN = "Enter OpenAI Compatible API URL";
inline constexpr std::string_view KEY_SCREEN = "Enter your API Key";
inline constexpr std::string_view SCANNING_SCREEN = "Scanning available models...";
inline constexpr std::string_view MODEL_SCREEN = "Select a model to use:";
inline constexpr std::string_view CHAT_SCREEN = "Chat - ";

// Whether the last of the terminal mode `number`'s switches (1049 the
// alternate screen, 1003 motion reports, 2004 bracketed pastes, 2026
// synchronized updates ...) in `output` switched it on.
inline bool mode_left_on(std::string_view output, int number) {
    const std::string prefix = "\x1b[?" + std::to_string(number);
    const auto on = output.rfind(prefix + "h");
    const auto off = output.rfind(prefix + "l");
    return on != std::string_view::npos && (off == std::string_view::npos || on > off);
}

// Backspace `count` times.
inline std::string backspaces(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += keys::BACKSPACE;
    return bytes;
}

// From the URL screen with API_URL and API_KEY filled in: Enter on both setup
// screens, which starts the scan.
inline bool confirm_url_and_key(Varnel& varnel) {
    if (!varnel.wait_for_text(URL_SCREEN)) return false;
    varnel.send(keys::ENTER);
    if (!varnel.wait_for_text(KEY_SCREEN)) return false;
    varnel.send(keys::ENTER);
    return true;
}

// The same, then the scan, up to the model list.
inline bool confirm_setup(Varnel& varnel) { return confirm_url_and_key(varnel) && varnel.wait_for_text(MODEL_SCREEN); }

// From the model list: the entry `downs` rows below the first, then the chat.
inline bool open_chat(Varnel& varnel, std::size_t downs = 0) {
    std::string bytes;
    for (std::size_t i = 0; i < downs; ++i) bytes += keys::DOWN;
    varnel.send(bytes + std::string(keys::ENTER));
    return varnel.wait_for_text(CHAT_SCREEN);
}

} // namespace varnel::e2e
