// fake_service: the fake OpenAI-compatible service as a program, for the
// end-to-end tests and the demo.
//
//   fake_service [--port N] [--https] [--models N] [--key KEY] [--log]
//
// Prints the base URL it serves ("http://127.0.0.1:PORT/v1") as one line on
// standard output, then serves the default answers until SIGTERM or SIGINT.
// With --https, standard error names the certificate file to trust
// (SSL_CERT_FILE); with --key, any other bearer key gets 401; with --log,
// each request is written to standard error as it is answered. --models sets
// the length of the model list (5 unless given).

#include "support/fake_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::fputs("usage: fake_service [--port N] [--https] [--models N] [--key KEY] [--log]\n", stderr);
    return 2;
}

bool parse_number(const char* text, long max, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= 0 && out <= max;
}

} // namespace

int main(int argc, char** argv) {
    using varnel::fake::FakeService;
    FakeService::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        long number = 0;
        if (argument == "--https") {
            options.https = true;
        } else if (argument == "--log") {
            options.log = stderr;
        } else if (argument == "--port" && has_value && parse_number(argv[i + 1], 65535, number)) {
            options.port = static_cast<int>(number);
            ++i;
        } else if (argument == "--models" && has_value && parse_number(argv[i + 1], 1'000'000, number)) {
            options.models = static_cast<std::size_t>(number);
            ++i;
        } else if (argument == "--key" && has_value) {
            options.api_key = argv[++i];
        } else {
            return usage();
        }
    }

    // Blocked here, before the server threads start, so that they inherit the
    // mask and sigwait below receives the signal.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        FakeService service(options);
        if (options.https) std::fprintf(stderr, "fake_service: certificate in %s\n", FakeService::ca_file().c_str());
        std::printf("%s\n", service.url().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_service: %s\n", error.what());
        return 1;
    }
    return 0;
}
