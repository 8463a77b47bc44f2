// Arbitrary terminal input through the key decoder: it must always make
// progress, never wait for more than a bounded sequence, decide the same
// whether or not more bytes may follow once it has decided at all, and never
// type a control character.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "term/input.h"

namespace {

using namespace varnel::term;

// No sequence the decoder waits for is longer than this.
constexpr std::size_t LONGEST_WAIT = 4096;

void check(bool condition) {
    if (!condition) std::abort();
}

std::size_t consumed(const DecodeResult& result) {
    if (const auto* decoded = std::get_if<Decoded>(&result)) return decoded->used;
    if (const auto* start = std::get_if<PasteStart>(&result)) return start->used;
    return std::get<Drop>(result).count;
}

bool same(const DecodeResult& a, const DecodeResult& b) {
    if (a.index() != b.index()) return false;
    if (const auto* decoded = std::get_if<Decoded>(&a)) {
        const auto& other = std::get<Decoded>(b);
        return decoded->used == other.used && decoded->event == other.event;
    }
    if (const auto* dropped = std::get_if<Drop>(&a)) return dropped->count == std::get<Drop>(b).count;
    if (const auto* start = std::get_if<PasteStart>(&a)) return start->used == std::get<PasteStart>(b).used;
    return true;
}

void check_event(const Event& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    if (key == nullptr) return;
    const char32_t c = key->code.ch;
    switch (key->code.name) {
    case KeyName::Char:
        check(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
        check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
        break;
    case KeyName::F: check(key->code.function >= 1 && key->code.function <= 12); break;
    default: check(c == 0); break;
    }
}

// A paste's text is UTF-8 with no control character but line feed and Tab,
// within its bound, and the same whether its bytes came in one read or two.
void check_paste(std::string_view bytes) {
    constexpr std::size_t bound = 64;
    PasteEvent whole;
    const PasteScan one = scan_paste(bytes, false, whole, bound);
    check(one.used <= bytes.size() && (one.ended || one.used == bytes.size()));
    check(whole.text.size() <= bound && varnel::is_valid_utf8(whole.text));
    for (std::string_view rest = whole.text; !rest.empty();) {
        const varnel::Utf8Char c = varnel::decode_utf8(rest);
        check(!varnel::is_control(c.scalar) || c.scalar == '\n' || c.scalar == '\t');
        rest.remove_prefix(c.length);
    }
    PasteEvent split;
    const std::size_t half = bytes.size() / 2;
    const PasteScan first = scan_paste(bytes.substr(0, half), true, split, bound);
    const PasteScan second = first.ended ? first : scan_paste(bytes.substr(first.used), false, split, bound);
    check(split == whole);
    check((first.ended ? first.used : first.used + second.used) == one.used);
}

// Decodes everything, as the reader does once no more bytes are coming.
void decode_all(std::string_view bytes, bool more_may_follow) {
    while (!bytes.empty()) {
        const DecodeResult result = decode(bytes, more_may_follow);
        if (std::holds_alternative<NeedMore>(result)) {
            check(more_may_follow);
            check(bytes.size() < LONGEST_WAIT);
            more_may_follow = false; // the wait ran out
            continue;
        }
        if (more_may_follow) check(same(result, decode(bytes, false)));
        const std::size_t used = consumed(result);
        check(used > 0 && used <= bytes.size());
        if (const auto* decoded = std::get_if<Decoded>(&result)) check_event(decoded->event);
        bytes.remove_prefix(used);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decode_all(bytes, true);
    decode_all(bytes, false);
    check_paste(bytes);
    return 0;
}
