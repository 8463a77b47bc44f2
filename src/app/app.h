#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// The service offered when API_URL is not set, and the first example on the
// URL screen.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.openai.com/v1";

enum class Screen : std::uint8_t { UrlInput, ApiKeyInput, Scanning, ModelSelect, Chat };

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
    std::size_t selected_index = 0;
    std::size_t model_scroll = 0;
    std::string selected_model;
    std::vector<ChatMessage> messages;
    std::string input;
    std::size_t chat_scroll = 0;

    // Reads API_URL and API_KEY from the environment and writes the two
    // "DEBUG: " start-up lines to `diagnostics`.
    static App create(std::FILE* diagnostics = stdout);
};

} // namespace varnel
