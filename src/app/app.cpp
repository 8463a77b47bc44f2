#include "app/app.h"

#include <cstdlib>

#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"

namespace varnel {

namespace {

// The variable's value when it is set and valid UTF-8. Read at start-up,
// before any other thread.
const char* unicode_env(const char* name) {
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): see above
    return value != nullptr && is_valid_utf8(value) ? value : nullptr;
}

} // namespace

App App::create(std::FILE* diagnostics) {
    App app;
    const char* url = unicode_env("API_URL");
    app.api_url = url != nullptr ? url : std::string(DEFAULT_API_URL);
    const char* key = unicode_env("API_KEY");
    app.api_key = key != nullptr ? key : "";
    // The URL may come from .env: its password stays hidden, and nothing in
    // it may reach the terminal as a control sequence.
    // A diagnostic line that cannot be written has nowhere to be reported.
    const std::string shown_url = visible_controls(mask_url_userinfo(app.api_url));
    (void)std::fprintf(diagnostics, "DEBUG: Loaded API URL: %s\n", shown_url.c_str());
    (void)std::fprintf(diagnostics, "DEBUG: Loaded API Key length: %zu\n", app.api_key.size());
    (void)std::fflush(diagnostics);
    return app;
}

} // namespace varnel
