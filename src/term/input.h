#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "term/event.h"

namespace varnel::term {

// The outcome of decoding the start of a byte sequence from the terminal.
struct NeedMore {};             // the bytes are the start of something longer
struct Decoded {                // an event, made of the first `used` bytes
    Event event;
    std::size_t used;
};
struct Drop {                   // the first `count` bytes mean nothing: skip them
    std::size_t count;
};
using DecodeResult = std::variant<NeedMore, Decoded, Drop>;

// Decodes the first event of `bytes` (never empty). `more_may_follow` is
// false when no further bytes are expected soon: a lone ESC is then the Esc
// key and a cut sequence is decided as it stands instead of waiting.
DecodeResult decode(std::string_view bytes, bool more_may_follow);

} // namespace varnel::term
