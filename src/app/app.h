#pragma once

// The application's state: App holds everything the screens show and the
// keys change (the screen, the URL, the key, the models and the list's
// cursor, the conversation and its scroll, the text being typed, the status
// of a scan), and the limits that bound it. Keys (app/keys.h) and exchanges
// (app/exchange.h) change it; the screens (ui/screens.h) only read it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/list_cursor.h"

namespace varnel {

// The service offered when API_URL is not set, and the first example on the
// URL screen.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.openai.com/v1";

inline constexpr std::size_t MODEL_WINDOW = 8;                                    // models shown at once
inline constexpr std::size_t MODEL_PAGE_STEP = ListCursor<MODEL_WINDOW>::page_step; // 7
inline constexpr std::size_t CHAT_WINDOW = 10;                                    // messages shown at once
inline constexpr std::size_t CHAT_PAGE_STEP = 5; // messages moved by Page Up / Page Down
// The most a text being edited (the URL, the key, the chat line) holds: a
// megabyte, far beyond anything typed, so that pastes cannot grow it
// without end. What would go past it is not added.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;

enum class Screen : std::uint8_t { UrlInput, ApiKeyInput, Scanning, ModelSelect, Chat };

// The screen's name as the code spells it, for messages and reports.
constexpr std::string_view name_of(Screen screen) {
    switch (screen) {
    case Screen::UrlInput: return "UrlInput";
    case Screen::ApiKeyInput: return "ApiKeyInput";
    case Screen::Scanning: return "Scanning";
    case Screen::ModelSelect: return "ModelSelect";
    case Screen::Chat: return "Chat";
    }
    return "?";
}

struct ChatMessage {
    std::string role; // "user" or "assistant"
    std::string content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The whole user-visible state of the program.
struct App {
    Screen screen = Screen::UrlInput;
    bool should_quit = false;
    std::string api_url;
    std::string api_key;
    std::string status;
    std::uint16_t progress = 0; // 0..100
    std::vector<std::string> models;
    ListCursor<MODEL_WINDOW> model_cursor; // the highlighted model and the window of the list
    std::string selected_model;
    std::vector<ChatMessage> messages;
    std::string input;
    ScrollWindow<CHAT_WINDOW, CHAT_PAGE_STEP> chat_scroll; // the conversation window

    // Reads API_URL and API_KEY from the environment and writes the two
    // "DEBUG: " start-up lines to `diagnostics`.
    static App create(std::FILE* diagnostics = stdout);
};

} // namespace varnel
