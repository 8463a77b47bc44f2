#include "app/keys.h"

#include <gtest/gtest.h>

#include <functional>


namespace varnel {

// Readable failures: the effect's name rather than its byte.
void PrintTo(Effect effect, std::ostream* out);

namespace {

using term::KeyCode;
using term::KeyName;

const char* name_of(Effect effect) {
    switch (effect) {
    case Effect::None: return "None";
    case Effect::SaveCredentials: return "SaveCredentials";
    case Effect::DropClient: return "DropClient";
    case Effect::SendChat: return "SendChat";
    }
    return "?";
}

constexpr KeyCode key(KeyName name) { return KeyCode::named(name); }
constexpr KeyCode ch(char32_t c) { return KeyCode::character(c); }

const KeyCode ENTER = key(KeyName::Enter);
const KeyCode ESC = key(KeyName::Esc);
const KeyCode BACKSPACE = key(KeyName::Backspace);
const KeyCode UP = key(KeyName::Up);
const KeyCode DOWN = key(KeyName::Down);
const KeyCode PAGE_UP = key(KeyName::PageUp);
const KeyCode PAGE_DOWN = key(KeyName::PageDown);
const KeyCode HOME = key(KeyName::Home);
const KeyCode END = key(KeyName::End);

// ---------------------------------------------------------------------------
// Editing: the same rules on the URL, key and chat screens
// ---------------------------------------------------------------------------

struct Editor {
    const char* name;
    Screen screen;
    std::string App::*text;
    Effect (*handle)(App&, const KeyCode&);
};

const Editor EDITORS[] = {
    {"url", Screen::UrlInput, &App::api_url, handle_url_input},
    {"key", Screen::ApiKeyInput, &App::api_key, handle_api_key_input},
    {"chat", Screen::Chat, &App::input, handle_chat_input},
};

TEST(TextEditingTest, TypingAndBackspaceWorkOnWholeScalarValues) {
    const struct {
        const char* name;
        std::string before;
        std::vector<KeyCode> keys;
        std::string after;
    } cases[] = {
        {"letters append", "ab", {ch('c'), ch('d')}, "abcd"},
        {"Ctrl+C arrives as c", "", {ch('c')}, "c"},
        {"spaces and a slash stay", "http://x", {ch('/'), ch(' ')}, "http://x/ "},
        {"two-byte character", "", {ch(U'\u00e9')}, "\xC3\xA9"},
        {"combining accent takes two Backspaces", "", {ch('e'), ch(U'\u0301'), BACKSPACE}, "e"},
        {"four-byte character goes in one Backspace", "a", {ch(U'\U0001F916'), BACKSPACE}, "a"},
        {"three-byte character goes in one Backspace", "x\xE2\x82\xAC", {BACKSPACE}, "x"},
        {"Backspace on an empty text", "", {BACKSPACE, BACKSPACE}, ""},
        {"no cursor: keys that move or delete elsewhere do nothing", "abc",
         {key(KeyName::Left), key(KeyName::Right), key(KeyName::Delete), key(KeyName::Insert), key(KeyName::Tab),
          key(KeyName::BackTab), KeyCode::function_key(1)},
         "abc"},
        {"a code point that is not a scalar value is not stored", "a", {ch(0xD800), ch(0x110000)}, "a"},
    };
    for (const Editor& editor : EDITORS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(editor.name) + ": " + c.name);
            App app;
            app.screen = editor.screen;
            app.*editor.text = c.before;
            for (const KeyCode& k : c.keys) EXPECT_EQ(editor.handle(app, k), Effect::None);
            EXPECT_EQ(app.*editor.text, c.after);
            EXPECT_EQ(app.screen, editor.screen);
            EXPECT_FALSE(app.should_quit);
        }
    }
}

// A full text takes no more, typed or pasted: what would go past
// MAX_TEXT_BYTES is left out, whole characters at a time, and Backspace
// still works.
TEST(TextEditingTest, AFullTextTakesNoMore) {
    const std::string almost_full(MAX_TEXT_BYTES - 1, 'a');
    for (const Editor& editor : EDITORS) {
        SCOPED_TRACE(editor.name);
        App app;
        app.screen = editor.screen;
        app.*editor.text = almost_full;
        editor.handle(app, ch(U'\u00e9')); // two bytes: no room
        EXPECT_EQ(app.*editor.text, almost_full);
        handle_paste(app, "x\u00e9y");
        EXPECT_EQ(app.*editor.text, almost_full + "x");
        editor.handle(app, ch('z'));
        EXPECT_EQ(app.*editor.text, almost_full + "x");
        editor.handle(app, BACKSPACE);
        editor.handle(app, ch('z'));
        EXPECT_EQ(app.*editor.text, almost_full + "z");
    }
}

// A paste is text: the chat line takes its line breaks and Tabs, the URL and
// the key leave them out; no screen moves on, sends or saves.
TEST(PasteTest, TextGoesIntoTheScreensText) {
    const std::string pasted = "line one\n\tline two\n";
    const struct {
        Screen screen;
        std::string App::*text;
        std::string after;
    } cases[] = {
        {Screen::UrlInput, &App::api_url, "http://hline oneline two"},
        {Screen::ApiKeyInput, &App::api_key, "sk-line oneline two"},
        {Screen::Chat, &App::input, "say: line one\n\tline two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c.screen));
        App app;
        app.screen = c.screen;
        app.api_url = "http://h";
        app.api_key = "sk-";
        app.input = "say: ";
        handle_paste(app, pasted);
        EXPECT_EQ(app.*c.text, c.after);
        EXPECT_EQ(app.screen, c.screen);
        EXPECT_FALSE(app.should_quit);
    }
    for (const Screen screen : {Screen::Scanning, Screen::ModelSelect}) {
        SCOPED_TRACE(name_of(screen));
        App app;
        app.screen = screen;
        app.models = {"m"};
        handle_paste(app, pasted);
        EXPECT_EQ(app.screen, screen);
        EXPECT_TRUE(app.api_url.empty() && app.api_key.empty() && app.input.empty());
    }
}

// ---------------------------------------------------------------------------
// Setup screens: Enter asks the loop to save the credentials.
// ---------------------------------------------------------------------------

std::string describe(const App& app) {
    return "screen=" + std::to_string(static_cast<int>(app.screen)) + " url=" + app.api_url +
           " key=" + app.api_key + " status=" + app.status + " progress=" + std::to_string(app.progress) +
           " quit=" + (app.should_quit ? "yes" : "no");
}

App setup(Screen screen, std::string url, std::string status = "", std::uint16_t progress = 0) {
    App app;
    app.screen = screen;
    app.api_url = std::move(url);
    app.status = std::move(status);
    app.progress = progress;
    return app;
}

// The effects of a run of keys, those that ask for nothing left out.
std::vector<Effect> press(App& app, const std::vector<KeyCode>& keys) {
    std::vector<Effect> effects;
    for (const KeyCode& k : keys) {
        if (const Effect effect = handle_key(app, k); effect != Effect::None) effects.push_back(effect);
    }
    return effects;
}

constexpr Effect SAVE = Effect::SaveCredentials;

TEST(SetupScreensTest, KeysAndWhatTheyAskFor) {
    const struct {
        const char* name;
        App before;
        std::vector<KeyCode> keys;
        std::string after;
        std::vector<Effect> effects;
    } cases[] = {
        {"Enter on the URL saves with an empty key and asks for the key",
         setup(Screen::UrlInput, "http://x/ "), {ENTER},
         "screen=1 url=http://x/  key= status= progress=0 quit=no", {SAVE}},
        {"a URL of one space is accepted", setup(Screen::UrlInput, ""), {ch(' '), ENTER},
         "screen=1 url=  key= status= progress=0 quit=no", {SAVE}},
        {"Enter on an empty URL does nothing", setup(Screen::UrlInput, ""), {ENTER, key(KeyName::Tab)},
         "screen=0 url= key= status= progress=0 quit=no", {}},
        {"Esc on the URL quits", setup(Screen::UrlInput, "u"), {ESC},
         "screen=0 url=u key= status= progress=0 quit=yes", {}},
        {"Enter on the key saves both and starts the scan with the gauge as it was",
         setup(Screen::ApiKeyInput, "u", "Error: old", 100),
         {ch('s'), ch('k'), ENTER},
         "screen=2 url=u key=sk status=connected progress=100 quit=no", {SAVE}},
        {"Enter on an empty key does nothing", setup(Screen::ApiKeyInput, "u"), {ENTER},
         "screen=1 url=u key= status= progress=0 quit=no", {}},
        {"Esc on the key keeps what was typed, Enter on the URL saves it",
         setup(Screen::ApiKeyInput, "u"), {ch('k'), ch('1'), ESC, ENTER},
         "screen=1 url=u key=k1 status= progress=0 quit=no", {SAVE}},
        {"no key combination quits from the key screen", setup(Screen::ApiKeyInput, "u"),
         {ch('c'), ch('q'), key(KeyName::F)},
         "screen=1 url=u key=cq status= progress=0 quit=no", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = c.before;
        EXPECT_EQ(press(app, c.keys), c.effects);
        EXPECT_EQ(describe(app), c.after);
    }
}

TEST(SetupScreensTest, ConfirmingTheKeyWaitsForTheScanAtTheNextTick) {
    App app = setup(Screen::ApiKeyInput, "u");
    app.api_key = "k";
    EXPECT_EQ(handle_key(app, ENTER), SAVE); // the save only: the tick builds the client and scans
    EXPECT_EQ(app.status, "connected");
}

// ---------------------------------------------------------------------------
// Model list
// ---------------------------------------------------------------------------

App model_list(std::size_t count, std::size_t index = 0, std::size_t scroll = 0) {
    App app;
    app.screen = Screen::ModelSelect;
    for (std::size_t i = 0; i < count; ++i) app.models.push_back("model-" + std::to_string(i));
    app.model_cursor = {.selected_index = index, .scroll = scroll};
    return app;
}

TEST(ModelSelectTest, MovesClampAndKeepTheHighlightInTheWindow) {
    const struct {
        const char* name;
        std::size_t count, index, scroll;
        std::vector<KeyCode> keys;
        std::size_t want_index, want_scroll;
    } cases[] = {
        {"Down 8 times scrolls by one", 20, 0, 0, std::vector<KeyCode>(8, DOWN), 8, 1},
        {"Up back to the top of the window keeps it", 20, 8, 1, std::vector<KeyCode>(7, UP), 1, 1},
        {"Up above the window moves it", 20, 8, 1, std::vector<KeyCode>(8, UP), 0, 0},
        {"Page Down from the top", 20, 0, 0, {PAGE_DOWN}, 7, 0},
        {"Page Down twice puts it on the bottom row", 20, 0, 0, {PAGE_DOWN, PAGE_DOWN}, 14, 7},
        {"Page Down stops at the last", 20, 14, 7, {PAGE_DOWN, PAGE_DOWN}, 19, 12},
        {"End", 20, 0, 0, {END}, 19, 12},
        {"Page Up from the end keeps the row", 20, 19, 12, {PAGE_UP}, 12, 5},
        {"Page Up that cannot move the window by 7", 20, 10, 5, {PAGE_UP}, 3, 0},
        {"Page Up from index 7 goes to the top", 20, 7, 0, {PAGE_UP}, 0, 0},
        {"Page Up at index 5", 20, 5, 0, {PAGE_UP}, 0, 0},
        {"Home", 20, 19, 12, {HOME}, 0, 0},
        {"no wrap at the bottom", 20, 19, 12, {DOWN}, 19, 12},
        {"no wrap at the top", 20, 0, 0, {UP}, 0, 0},
        {"3 entries: End leaves the window", 3, 0, 0, {END}, 2, 0},
        {"3 entries: Page Down", 3, 0, 0, {PAGE_DOWN}, 2, 0},
        {"3 entries: Down past the end", 3, 0, 0, {DOWN, DOWN, DOWN, DOWN}, 2, 0},
        {"8 entries: End fills the window exactly", 8, 0, 0, {END}, 7, 0},
        {"9 entries: End scrolls by one", 9, 0, 0, {END}, 8, 1},
        {"other keys do nothing", 20, 3, 1,
         {key(KeyName::Tab), key(KeyName::Left), ch('j'), BACKSPACE, key(KeyName::Delete)}, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = model_list(c.count, c.index, c.scroll);
        EXPECT_EQ(press(app, c.keys), std::vector<Effect>{});
        EXPECT_EQ(app.model_cursor.selected_index, c.want_index);
        EXPECT_EQ(app.model_cursor.scroll, c.want_scroll);
        EXPECT_EQ(app.screen, Screen::ModelSelect);
    }
}

TEST(ModelSelectTest, EveryShortKeySequenceKeepsTheInvariant) {
    const KeyCode moves[] = {UP, DOWN, PAGE_UP, PAGE_DOWN, HOME, END};
    for (const std::size_t count : {0, 1, 2, 7, 8, 9, 15, 20}) {
        for (std::size_t sequence = 0; sequence < 6 * 6 * 6 * 6; ++sequence) {
            App app = model_list(count);
            const auto& cursor = app.model_cursor;
            for (std::size_t rest = sequence, step = 0; step < 4; ++step, rest /= 6) {
                handle_model_select(app, moves[rest % 6]);
                ASSERT_LE(cursor.scroll, cursor.selected_index) << count << " " << sequence;
                ASSERT_LE(cursor.selected_index, cursor.scroll + MODEL_WINDOW - 1) << count << " " << sequence;
                ASSERT_LE(cursor.selected_index, count == 0 ? 0 : count - 1) << count << " " << sequence;
            }
        }
    }
}

TEST(ModelSelectTest, EnterChoosesTheHighlightedModel) {
    App app = model_list(20);
    app.selected_model = "earlier";
    EXPECT_EQ(press(app, {PAGE_DOWN, DOWN, ENTER}), std::vector<Effect>{});

    EXPECT_EQ(app.selected_model, "model-8");
    EXPECT_EQ(app.screen, Screen::Chat);
}

TEST(ModelSelectTest, EnterWithoutAnEntryToChooseDoesNothing) {
    const struct {
        const char* name;
        App app;
    } cases[] = {
        {"empty list", model_list(0)},
        {"index left over from a longer list", model_list(3, 12, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = c.app;
        app.selected_model = "earlier";
        EXPECT_EQ(handle_model_select(app, ENTER), Effect::None);
        EXPECT_EQ(app.screen, Screen::ModelSelect);
        EXPECT_EQ(app.selected_model, "earlier");
    }
}

TEST(ModelSelectTest, EmptyListIgnoresEveryKeyButEsc) {
    for (const KeyCode& k : {UP, DOWN, PAGE_UP, PAGE_DOWN, HOME, END, ENTER, ch('c'), key(KeyName::Tab)}) {
        App app = model_list(0);
        EXPECT_EQ(handle_model_select(app, k), Effect::None);
        EXPECT_EQ(app.model_cursor.selected_index, 0u);
        EXPECT_EQ(app.model_cursor.scroll, 0u);
        EXPECT_EQ(app.screen, Screen::ModelSelect);
    }
    App app = model_list(0);
    EXPECT_EQ(handle_model_select(app, ESC), Effect::DropClient);
    EXPECT_EQ(app.screen, Screen::UrlInput);
}

// ---------------------------------------------------------------------------
// Conversation
// ---------------------------------------------------------------------------

App conversation(std::size_t count, std::size_t scroll) {
    App app;
    app.screen = Screen::Chat;
    for (std::size_t i = 0; i < count; ++i) {
        app.messages.push_back({i % 2 == 0 ? "user" : "assistant", "message " + std::to_string(i)});
    }
    app.chat_scroll.first = scroll;
    return app;
}

TEST(ChatKeysTest, ScrollingMovesTheWindowWithinTheConversation) {
    const struct {
        const char* name;
        std::size_t count, scroll;
        std::vector<KeyCode> keys;
        std::vector<std::size_t> positions; // after each key
    } cases[] = {
        {"Page Down steps by 5 and stops at the last", 12, 0, {PAGE_DOWN, PAGE_DOWN, PAGE_DOWN}, {5, 10, 11}},
        {"End then Page Up", 12, 0, {END, PAGE_UP, PAGE_UP, PAGE_UP}, {11, 6, 1, 0}},
        {"Home", 12, 7, {HOME}, {0}},
        {"Up and Down by one, clamped", 12, 10, {DOWN, DOWN, UP}, {11, 11, 10}},
        {"Up at the top", 12, 0, {UP}, {0}},
        {"empty conversation", 0, 0, {UP, DOWN, PAGE_UP, PAGE_DOWN, HOME, END}, {0, 0, 0, 0, 0, 0}},
        {"one message", 1, 0, {DOWN, PAGE_DOWN, END}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = conversation(c.count, c.scroll);
        ASSERT_EQ(c.keys.size(), c.positions.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(handle_chat_input(app, c.keys[i]), Effect::None);
            EXPECT_EQ(app.chat_scroll.first, c.positions[i]) << "after key " << i;
        }
        EXPECT_EQ(app.messages.size(), c.count);
    }
}

TEST(ChatKeysTest, EnterSendsOnlyANonEmptyLine) {
    App app = conversation(2, 1);
    EXPECT_EQ(handle_chat_input(app, ENTER), Effect::None); // empty line
    EXPECT_EQ(press(app, {ch(' '), ENTER}), std::vector{Effect::SendChat}); // a space is a line
    // The exchange, carried out by the loop, takes the line; the key leaves it.
    EXPECT_EQ(app.input, " ");
    EXPECT_EQ(app.messages.size(), 2u);
    EXPECT_EQ(app.chat_scroll.first, 1u);
}

TEST(ChatKeysTest, EscQuitsAndCtrlCTypes) {
    App app = conversation(0, 0);
    handle_chat_input(app, ch('c'));
    EXPECT_FALSE(app.should_quit);
    EXPECT_EQ(app.input, "c");
    handle_chat_input(app, ESC);
    EXPECT_TRUE(app.should_quit);
    EXPECT_EQ(app.screen, Screen::Chat);
}

TEST(ScanningKeysTest, OnlyEscDoesSomething) {
    for (const KeyCode& k : {ENTER, ch('c'), BACKSPACE, key(KeyName::Tab), UP}) {
        App app;
        app.screen = Screen::Scanning;
        app.status = "connected";
        EXPECT_EQ(handle_scanning_key(app, k), Effect::None);
        EXPECT_EQ(app.screen, Screen::Scanning);
        EXPECT_EQ(app.status, "connected");
        EXPECT_FALSE(app.should_quit);
    }
    // Esc drops the client and goes back; the failure text stays for later.
    App app;
    app.screen = Screen::Scanning;
    app.status = "Connection failed - Check API key and URL";
    app.progress = 100;
    EXPECT_EQ(handle_scanning_key(app, ESC), Effect::DropClient);
    EXPECT_EQ(app.screen, Screen::UrlInput);
    EXPECT_EQ(app.status, "Connection failed - Check API key and URL");
    EXPECT_EQ(app.progress, 100);
}

} // namespace

void PrintTo(Effect effect, std::ostream* out) { *out << name_of(effect); }

} // namespace varnel
