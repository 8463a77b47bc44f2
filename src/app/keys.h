#pragma once

#include <cstdint>

#include "app/app.h"
#include "term/event.h"

namespace varnel {

// What a key asks of the main loop beyond the changes it made to the App.
enum class Effect : std::uint8_t {
    None,
    SaveCredentials, // write `api_url` and `api_key` to .env
    DropClient,      // discard the API client
    SendChat,        // send `input` with the conversation, if there is a client
};

// Key handling is a pure step: the App and one key code in, the App changed
// and what else should happen out. The main loop carries the effect out.
Effect handle_key(App& app, const term::KeyCode& key); // by the App's screen

Effect handle_url_input(App& app, const term::KeyCode& key);
Effect handle_api_key_input(App& app, const term::KeyCode& key);
Effect handle_scanning_key(App& app, const term::KeyCode& key);
Effect handle_model_select(App& app, const term::KeyCode& key);
Effect handle_chat_input(App& app, const term::KeyCode& key);

} // namespace varnel
