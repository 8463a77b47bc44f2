/*
 * Builds and prints the chain of messages inside an Error: context puts a new message at the
 * front, either on a copy or by moving this chain, and both printers walk the chain from the
 * front, message first.
 */
#include "core/error.h"

#include <cstring>

namespace varnel {

Error Error::context(std::string message) const& {
    Error outer(std::move(message));
    outer.chain_.insert(outer.chain_.end(), chain_.begin(), chain_.end());
    return outer;
}

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

std::string Error::full_description() const {
    std::string text = chain_.front();
    if (chain_.size() == 1) return text;
    text += "\n\nCaused by:";
    // Numbers appear only with two causes or more: a chain of three prints "0: " and "1: ", while
    // a chain of two prints its one cause unnumbered.
    const bool numbered = chain_.size() > 2;
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        text += "\n    ";
        if (numbered) text += std::to_string(i - 1) + ": ";
        text += chain_[i];
    }
    return text;
}

std::string Error::one_line() const {
    std::string text = chain_.front();
    for (std::size_t i = 1; i < chain_.size(); ++i) text += ": " + chain_[i];
    return text;
}

std::string system_message(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return ::strerror_r(errno_value, buffer, sizeof buffer);
}

Error errno_error(int errno_value) { return Error(system_message(errno_value)); }

} // namespace varnel
