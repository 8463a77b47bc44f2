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
        return true;
    case KeyName::Backspace:
        pop_last_scalar(text);
        return true;
    default:
        return false;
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
    const std::size_t count = app.models.size();
    auto& cursor = app.model_cursor;
    switch (key.name) {
    case KeyName::Up: cursor.up(); break;
    case KeyName::Down: cursor.down(count); break;
    case KeyName::PageUp: cursor.page_up(); break;
    case KeyName::PageDown: cursor.page_down(count); break;
    case KeyName::Home: cursor.home(); break;
    case KeyName::End: cursor.end(count); break;
    case KeyName::Enter:
        // The scan keeps the index inside the list, but a stale one must still
        // never read past its end.
        if (cursor.selected_index >= count) break;
        app.selected_model = app.models[cursor.selected_index];
        app.screen = Screen::Chat;
        break;
    case KeyName::Esc:
        app.screen = Screen::UrlInput;
        return Effect::DropClient;
    default:
        break;
    }
    return Effect::None;
}

Effect handle_chat_input(App& app, const term::KeyCode& key) {
    if (edit_text(app.input, key)) return Effect::None;
    // The conversation window's first message moves, clamped like the
    // model list's highlight; it has no highlight of its own to follow.
    const std::size_t count = app.messages.size();
    std::size_t& first = app.chat_scroll;
    switch (key.name) {
    case KeyName::Enter:
        return app.input.empty() ? Effect::None : Effect::SendChat;
    case KeyName::Up: first = moved_back(first, 1); break;
    case KeyName::Down: first = moved_forward(first, 1, count); break;
    case KeyName::PageUp: first = moved_back(first, CHAT_PAGE_STEP); break;
    case KeyName::PageDown: first = moved_forward(first, CHAT_PAGE_STEP, count); break;
    case KeyName::Home: first = 0; break;
    case KeyName::End: first = last_index(count); break;
    case KeyName::Esc:
        app.should_quit = true;
        break;
    default:
        break;
    }
    return Effect::None;
}

} // namespace varnel
