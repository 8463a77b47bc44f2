#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "dotenv/dotenv.h"
#include "run/session.h"

namespace varnel {

namespace {

// "Error: " and the full description on standard error; exit status 1. A
// line that cannot be written has nowhere else to go.
int report_fatal(const Error& error) {
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "Error: %s\n", error.full_description().c_str());
    (void)std::fflush(stderr);
    return 1;
}

// Whether standard error is the terminal varnel draws on (standard output):
// only then did the warnings written while the screen was up go with it.
bool errors_go_to_the_screen() {
    struct stat errors {};
    struct stat screen {};
    if (::fstat(STDERR_FILENO, &errors) != 0 || ::fstat(STDOUT_FILENO, &screen) != 0) return false;
    return S_ISCHR(errors.st_mode) && S_ISCHR(screen.st_mode) && errors.st_rdev == screen.st_rdev;
}

} // namespace

std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       FailedSaves& failed_saves) {
    return run_app(
        terminal, events, std::move(app),
        [](std::string base_url, std::string api_key) {
            return api::ApiClient::create(std::move(base_url), std::move(api_key));
        },
        failed_saves);
}

std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       const ClientFactory& make_client, FailedSaves& failed_saves) {
    const Loop::Now now = [] { return Loop::Clock::now(); };
    Loop loop(terminal, events, std::move(app), make_client, failed_saves, now());
    for (;;) {
        auto ready = term::wait_for_event(events, loop.until_tick(now()));
        if (!ready) return std::unexpected(LoopError{LoopError::Kind::Terminal, std::move(ready.error())});
        auto over = run_pass(loop, *ready, now);
        if (!over) return std::unexpected(std::move(over.error()));
        if (*over) return {};
    }
}

int main_task() {
    // No file, an unreadable one or a line that cannot be parsed: start-up
    // goes on with the environment as it is.
    (void)dotenv::load_dotenv();

    auto session = setup_terminal();
    if (!session) return report_fatal(session.error());

    FailedSaves failed_saves;
    auto outcome = run_app(session->terminal, session->events, App::create(), failed_saves);

    auto restored = restore_terminal(*session);
    // On the normal screen now, where they stay; standard error redirected
    // holds them already.
    if (errors_go_to_the_screen()) failed_saves.write_again();
    if (!restored) return report_fatal(restored.error());

    if (!outcome) {
        const LoopError& failure = outcome.error();
        if (failure.kind == LoopError::Kind::HttpClient) return report_fatal(failure.error);
        // The terminal is back to normal: the text lands on the ordinary screen.
        (void)std::printf("%s\n", failure.error.full_description().c_str());
        (void)std::fflush(stdout);
    }
    return 0;
}

} // namespace varnel
