#pragma once

#include "api/api_client.h"
#include "app/app.h"

namespace varnel {

// Tests the connection, lists the models and moves to the model list, or
// leaves a failure text in `status`.
void run_model_scan(App& app, const api::ApiClient& client);

// Sends `input` with the whole conversation and appends the line and the
// reply (or a text standing in for it).
void run_chat_exchange(App& app, const api::ApiClient& client);

} // namespace varnel
