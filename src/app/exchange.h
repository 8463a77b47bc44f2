#pragma once

// The scan and the chat: what happens between a key that asks the service
// something and the screen that shows the answer. The main loop carries
// them out with the App and the API client: a scan in three steps (asked
// for by the key, connecting once a tick has built the client, then run),
// so that its status is on the screen while the service is asked; a chat
// in one.

#include "api/api_client.h"
#include "app/app.h"

namespace varnel {

// A scan's course, and so every status text it shows, is set here. The key
// screen's Enter asks for one: the Scanning screen, "connected".
void request_model_scan(App& app);
// The tick has built the client for it: "connecting", shown while the
// service is asked.
void model_scan_connecting(App& app);
// Tests the connection, lists the models and moves to the model list, or
// leaves a failure text in `status`.
void run_model_scan(App& app, const api::ApiClient& client);

// Sends `input` with the whole conversation and appends the line and the
// reply (or a text standing in for it).
void run_chat_exchange(App& app, const api::ApiClient& client);

} // namespace varnel
