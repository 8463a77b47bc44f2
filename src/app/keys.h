#pragma once

// The keys, as pure steps: handle_key changes the App as the key asks, on
// the screen at hand, and returns the Effect that the main loop must carry
// out (a save, a chat request, dropping the client). No key handler touches
// a file, the terminal or the network, so the tests run them as tables.

#include <cstdint>
#include <string_view>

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

// Pasted text (a term::PasteEvent's) is text, never keys: it is appended to
// the text the screen edits, as far as MAX_TEXT_BYTES allows. The chat line
// keeps its line breaks and Tabs, which go out with the message; the URL
// and the key are single lines and take neither. Other screens ignore it.
void handle_paste(App& app, std::string_view text);

} // namespace varnel
