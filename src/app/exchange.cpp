#include "app/exchange.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace varnel {

namespace {

// Lexicographic order of the UTF-8 bytes, each taken as unsigned: upper-case
// letters before lower-case ones, and a prefix before the longer text.
bool bytewise_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

} // namespace

void request_model_scan(App& app) {
    app.status = "connected";
    app.screen = Screen::Scanning;
}

void model_scan_connecting(App& app) { app.status = "connecting"; }

void run_model_scan(App& app, const api::ApiClient& client) {
    const Result<bool> connected = client.test_connection();
    if (!connected) {
        app.status = "Error: " + connected.error().message();
        return;
    }
    if (!*connected) {
        app.status = "Connection failed - Check API key and URL";
        return;
    }

    // No frame shows this: the listing follows at once, in the same pass.
    // It is the status the scan passes through, for whoever reads the App.
    app.status = "fetching";
    Result<std::vector<std::string>> listed = client.list_models();
    if (!listed) {
        app.status = "Error: " + listed.error().message();
        return;
    }

    std::vector<std::string> models = std::move(*listed);
    std::stable_sort(models.begin(), models.end(), bytewise_less);
    app.models = std::move(models);
    // A new list may be shorter than the one the cursor was moved over.
    app.model_cursor.fit(app.models.size());
    app.status = "complete";
    app.screen = Screen::ModelSelect;
    app.progress = 100;
}

void run_chat_exchange(App& app, const api::ApiClient& client) {
    app.messages.push_back({"user", std::move(app.input)});
    app.input.clear();
    app.chat_scroll.end(app.messages.size());

    api::ChatRequest request;
    request.model = app.selected_model;
    request.messages.reserve(app.messages.size());
    for (const ChatMessage& message : app.messages) request.messages.push_back({message.role, message.content});
    request.max_tokens = 1000;
    request.temperature = 0.7f;

    std::string reply;
    if (Result<api::ChatResponse> response = client.chat_completion(request); !response) {
        reply = "API Error: " + response.error().message();
    } else if (response->choices.empty()) {
        reply = "No response received from API";
    } else {
        reply = std::move(response->choices.front().message.content);
    }
    app.messages.push_back({"assistant", std::move(reply)});
    app.chat_scroll.end(app.messages.size());
}

} // namespace varnel
