#pragma once

#include <cstddef>
#include <optional>

#include "api/api_client.h"
#include "app.h"
#include "term/event.h"

namespace varnel {

inline constexpr std::size_t MODEL_WINDOW = 8;    // models shown at once
inline constexpr std::size_t MODEL_PAGE_STEP = 7; // one less than the window
inline constexpr std::size_t CHAT_PAGE_STEP = 5;  // messages moved by Page Up / Page Down

void handle_url_input(App& app, const term::KeyCode& key);
void handle_api_key_input(App& app, const term::KeyCode& key);
void handle_scanning_key(App& app, std::optional<api::ApiClient>& client, const term::KeyCode& key);
void handle_model_select(App& app, std::optional<api::ApiClient>& client, const term::KeyCode& key);
// Enter with a non-empty line and a client runs the whole chat exchange.
void handle_chat_input(App& app, const api::ApiClient* client, const term::KeyCode& key);

} // namespace varnel
