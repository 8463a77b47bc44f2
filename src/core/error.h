#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace varnel {

// A failure as a value: an outermost message and the chain of causes beneath
// it, innermost last. Each level that passes an error on adds its own context
// on top, so the chain reads from "what the user was doing" down to "what the
// system said".
class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // A new error whose message is `message` and whose causes are this
    // error's message and causes.
    [[nodiscard]] Error context(std::string message) const&;
    [[nodiscard]] Error context(std::string message) &&;

    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    [[nodiscard]] std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    // The message; when there are causes, a blank line, "Caused by:" and one
    // line per cause indented by four spaces, numbered "0: ", "1: " ... when
    // there are several. No trailing line feed.
    [[nodiscard]] std::string full_description() const;
    // The message and the causes on one line, joined by ": ".
    [[nodiscard]] std::string one_line() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("Failed to read");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The operating system's text for an errno value ("Permission denied").
std::string system_message(int errno_value);

// An error whose message is the operating system's text for `errno_value`.
Error errno_error(int errno_value);

} // namespace varnel
