/*
 * Turns one key press into a change of App state for the screen it belongs to: URL entry, API key
 * entry, scanning, model choice and chat. The text screens first pass each key to edit_text, so
 * characters and Backspace edit the field and never reach the screen's own switch. Enter on the
 * two entry screens saves both credentials and moves forward, and Esc steps back, drops the client
 * or quits. The model list keeps selected_index inside the list and model_scroll where that entry
 * stays within MODEL_WINDOW visible rows.
 */
#include "keys.h"

#include <algorithm>

#include "core/utf8.h"
#include "dotenv/dotenv.h"
#include "exchange.h"

namespace varnel {

using term::KeyName;

namespace {

// Characters append and Backspace removes the last scalar value; true when
// the key was one of the two.
bool edit_text(std::string& text, const term::KeyCode& key) {
    switch (key.name) {
    case KeyName::Char:
        // Only scalar values: a text never holds a broken sequence.
        if (key.ch <= 0x10FFFF && (key.ch < 0xD800 || key.ch > 0xDFFF)) append_utf8(text, key.ch);
        // A rejected code point still counts as handled, so it is dropped rather than passed on to
        // the screen's switch.
        return true;
    case KeyName::Backspace:
        pop_last_scalar(text);
        return true;
    default:
        return false;
    }
}

// Index of the last entry of a list of `size` entries, 0 when it is empty.
std::size_t last_index(std::size_t size) { return size == 0 ? 0 : size - 1; }

// The window's first entry once the highlighted entry has been put on its
// bottom row, for moves that jump down.
void keep_on_bottom_row(App& app) {
    // Below the window's height the scroll is left alone. With a 10-row window, index 25 gives
    // scroll 16, so rows 16 to 25 show.
    if (app.selected_index >= MODEL_WINDOW - 1) app.model_scroll = app.selected_index - (MODEL_WINDOW - 1);
}

} // namespace

void handle_url_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.api_url, key)) return;
    switch (key.name) {
    case KeyName::Enter:
        // An empty URL keeps the user on this screen.
        if (app.api_url.empty()) return;
        // The key saved beside the URL may still be empty here.
        save_credentials(app.api_url, app.api_key);
        app.screen = Screen::ApiKeyInput;
        return;
    case KeyName::Esc:
        app.should_quit = true;
        return;
    default:
        return;
    }
}

void handle_api_key_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.api_key, key)) return;
    switch (key.name) {
    case KeyName::Enter:
        if (app.api_key.empty()) return;
        save_credentials(app.api_url, app.api_key);
        app.status = "connected";
        app.screen = Screen::Scanning;
        return;
    case KeyName::Esc:
        app.screen = Screen::UrlInput;
        return;
    default:
        return;
    }
}

// Any key but Esc is ignored while the scan runs.
void handle_scanning_key(App& app, std::optional<api::ApiClient>& client, const term::KeyCode& key) {
    if (key.name != KeyName::Esc) return;
    client.reset();
    app.screen = Screen::UrlInput;
}

void handle_model_select(App& app, std::optional<api::ApiClient>& client, const term::KeyCode& key) {
    // An empty list gives 0 here, so Down and End leave the index at 0, and the check before Enter
    // reads nothing.
    const std::size_t last_model = last_index(app.models.size());
    switch (key.name) {
    case KeyName::Up:
        if (app.selected_index > 0) --app.selected_index;
        // Moving above the window's top row pulls the window up with the selection.
        app.model_scroll = std::min(app.model_scroll, app.selected_index);
        return;
    case KeyName::Down:
        if (app.selected_index < last_model) ++app.selected_index;
        // With scroll 0, a 10-row window and index 10, scroll becomes 1, and the selection sits on
        // the bottom row.
        if (app.selected_index >= app.model_scroll + MODEL_WINDOW) {
            app.model_scroll = app.selected_index - (MODEL_WINDOW - 1);
        }
        return;
    case KeyName::PageUp:
        if (app.selected_index > MODEL_PAGE_STEP) {
            app.selected_index -= MODEL_PAGE_STEP;
            // The window moves by the same step but never below its first entry.
            app.model_scroll = app.model_scroll > MODEL_PAGE_STEP ? app.model_scroll - MODEL_PAGE_STEP : 0;
        } else {
            app.selected_index = 0;
            app.model_scroll = 0;
        }
        return;
    case KeyName::PageDown:
        // Clamped to the last entry, so a short list lands on its end.
        app.selected_index = std::min(last_model, app.selected_index + MODEL_PAGE_STEP);
        keep_on_bottom_row(app);
        return;
    case KeyName::Home:
        app.selected_index = 0;
        app.model_scroll = 0;
        return;
    case KeyName::End:
        app.selected_index = last_model;
        keep_on_bottom_row(app);
        return;
    case KeyName::Enter:
        // The index is kept inside the list, but a stale one must still never
        // read past its end.
        if (app.selected_index >= app.models.size()) return;
        app.selected_model = app.models[app.selected_index];
        app.screen = Screen::Chat;
        return;
    case KeyName::Esc:
        // The client is dropped, so returning to this list needs a new scan.
        client.reset();
        app.screen = Screen::UrlInput;
        return;
    default:
        return;
    }
}

void handle_chat_input(App& app, const api::ApiClient* client, const term::KeyCode& key) {
    if (edit_text(app.input, key)) return;
    // Chat scrolling counts messages, not rows.
    const std::size_t last_message = last_index(app.messages.size());
    switch (key.name) {
    case KeyName::Enter:
        // Without a client, Enter keeps the typed input and does nothing.
        if (app.input.empty() || client == nullptr) return;
        run_chat_exchange(app, *client);
        return;
    case KeyName::Up:
        if (app.chat_scroll > 0) --app.chat_scroll;
        return;
    case KeyName::Down:
        if (app.chat_scroll < last_message) ++app.chat_scroll;
        return;
    case KeyName::PageUp:
        // Steps back one page, stopping at the first message.
        app.chat_scroll = app.chat_scroll > CHAT_PAGE_STEP ? app.chat_scroll - CHAT_PAGE_STEP : 0;
        return;
    case KeyName::PageDown:
        app.chat_scroll = std::min(last_message, app.chat_scroll + CHAT_PAGE_STEP);
        return;
    case KeyName::Home:
        app.chat_scroll = 0;
        return;
    case KeyName::End:
        app.chat_scroll = last_message;
        return;
    case KeyName::Esc:
        app.should_quit = true;
        return;
    default:
        return;
    }
}

} // namespace varnel
