#include "app/keys.h"

#include <algorithm>

#include "app/exchange.h"
#include "core/utf8.h"

namespace varnel {

using term::KeyName;

namespace {

// Characters append and Backspace removes the last scalar value; true when
// the key was one of the two.
bool edit_text(std::string& text, const term::KeyCode& key) {
    switch (key.name) {
    case KeyName::Char:
        // Only scalar values: a text never holds a broken sequence.
        if (is_scalar_value(key.ch)) append_utf8(text, key.ch);
        if (text.size() > MAX_TEXT_BYTES) pop_last_scalar(text);
        return true;
    case KeyName::Backspace:
        pop_last_scalar(text);
        return true;
    default:
        return false;
    }
}

// Appends `pasted` to `text` as far as MAX_TEXT_BYTES allows, whole
// characters only; without `line_breaks`, its line feeds and Tabs are left
// out (a paste holds no other control character).
void append_pasted(std::string& text, std::string_view pasted, bool line_breaks) {
    while (!pasted.empty()) {
        const std::size_t end = line_breaks ? pasted.size() : std::min(pasted.find_first_of("\n\t"), pasted.size());
        const std::string_view piece = pasted.substr(0, end);
        const std::string_view fits = utf8_prefix(piece, MAX_TEXT_BYTES - std::min(MAX_TEXT_BYTES, text.size()));
        text += fits;
        if (fits.size() < piece.size()) return; // the text is full: the rest is cut
        pasted.remove_prefix(std::min(end + 1, pasted.size()));
    }
}

// The list keys move a cursor over `count` entries, the model list's and the
// conversation's alike; true when the key was one of them.
template <typename Cursor>
bool move_in_list(Cursor& cursor, KeyName key, std::size_t count) {
    switch (key) {
    case KeyName::Up: cursor.up(); return true;
    case KeyName::Down: cursor.down(count); return true;
    case KeyName::PageUp: cursor.page_up(); return true;
    case KeyName::PageDown: cursor.page_down(count); return true;
    case KeyName::Home: cursor.home(); return true;
    case KeyName::End: cursor.end(count); return true;
    default: return false;
    }
}

} // namespace

Effect handle_key(App& app, const term::KeyCode& key) {
    switch (app.screen) {
    case Screen::UrlInput: return handle_url_input(app, key);
    case Screen::ApiKeyInput: return handle_api_key_input(app, key);
    case Screen::Scanning: return handle_scanning_key(app, key);
    case Screen::ModelSelect: return handle_model_select(app, key);
    case Screen::Chat: return handle_chat_input(app, key);
    }
    return Effect::None;
}

Effect handle_url_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.api_url, key)) return Effect::None;
    switch (key.name) {
    case KeyName::Enter:
        if (app.api_url.empty()) return Effect::None;
        app.screen = Screen::ApiKeyInput;
        return Effect::SaveCredentials;
    case KeyName::Esc:
        app.should_quit = true;
        return Effect::None;
    default:
        return Effect::None;
    }
}

Effect handle_api_key_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.api_key, key)) return Effect::None;
    switch (key.name) {
    case KeyName::Enter:
        if (app.api_key.empty()) return Effect::None;
        request_model_scan(app);
        return Effect::SaveCredentials;
    case KeyName::Esc:
        app.screen = Screen::UrlInput;
        return Effect::None;
    default:
        return Effect::None;
    }
}

Effect handle_scanning_key(App& app, const term::KeyCode& key) {
    if (key.name != KeyName::Esc) return Effect::None;
    app.screen = Screen::UrlInput;
    return Effect::DropClient;
}

Effect handle_model_select(App& app, const term::KeyCode& key) {
    if (move_in_list(app.model_cursor, key.name, app.models.size())) return Effect::None;
    switch (key.name) {
    case KeyName::Enter: {
        // The scan keeps the index inside the list, but a stale one must still
        // never read past its end.
        const std::size_t selected = app.model_cursor.selected_index;
        if (selected >= app.models.size()) return Effect::None;
        app.selected_model = app.models[selected];
        app.screen = Screen::Chat;
        return Effect::None;
    }
    case KeyName::Esc:
        app.screen = Screen::UrlInput;
        return Effect::DropClient;
    default:
        return Effect::None;
    }
}

Effect handle_chat_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.input, key)) return Effect::None;
    if (move_in_list(app.chat_scroll, key.name, app.messages.size())) return Effect::None;
    switch (key.name) {
    case KeyName::Enter:
        return app.input.empty() ? Effect::None : Effect::SendChat;
    case KeyName::Esc:
        app.should_quit = true;
        return Effect::None;
    default:
        return Effect::None;
    }
}

void handle_paste(App& app, std::string_view text) {
    switch (app.screen) {
    case Screen::UrlInput: append_pasted(app.api_url, text, false); break;
    case Screen::ApiKeyInput: append_pasted(app.api_key, text, false); break;
    case Screen::Chat: append_pasted(app.input, text, true); break;
    case Screen::Scanning:
    case Screen::ModelSelect: break;
    }
}

} // namespace varnel
