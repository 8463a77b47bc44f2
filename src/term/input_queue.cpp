#include "term/input_queue.h"

#include <variant>

#include "term/input.h"

namespace varnel::term {

namespace {

// Whether decoding `joined` took its first `prefix` bytes as the start of a
// longer sequence.
bool continues(std::size_t prefix, const DecodeResult& result) {
    if (std::holds_alternative<NeedMore>(result)) return true;
    if (const auto* decoded = std::get_if<Decoded>(&result)) return decoded->used > prefix;
    if (const auto* start = std::get_if<PasteStart>(&result)) return start->used > prefix;
    return std::get<Drop>(result).count > prefix;
}

bool is_control_sequence(std::string_view bytes) {
    if (bytes.starts_with("\x1b\x1b")) bytes.remove_prefix(1);
    return bytes.starts_with("\x1b[") || bytes.starts_with("\x1bO");
}

} // namespace

void InputQueue::push(std::string_view bytes, Clock::time_point now) {
    bytes_.erase(0, front_);
    front_ = 0;
    if (bytes_.empty() && !late_prefix_.empty() && now - late_since_ < LATE_TAIL_WINDOW) {
        std::string joined = late_prefix_;
        joined += bytes;
        if (continues(late_prefix_.size(), decode(joined, true))) {
            bytes_ = std::move(joined);
            bytes = {};
        }
    }
    late_prefix_.clear();
    bytes_ += bytes;
    cut_deadline_.reset();
}

std::optional<Event> InputQueue::continue_paste(bool more_may_follow) {
    const PasteScan scan = scan_paste(std::string_view(bytes_).substr(front_), more_may_follow, *paste_);
    front_ += scan.used;
    if (!scan.ended && more_may_follow) return std::nullopt;
    Event event = std::move(*paste_);
    paste_.reset();
    return event;
}

std::optional<Event> InputQueue::pop_decoded() {
    if (cut_deadline_) return std::nullopt; // what waits there is decided by the time
    return take(std::nullopt);
}

std::optional<Event> InputQueue::pop(Clock::time_point now) { return take(now); }

void InputQueue::wait_from(std::optional<Clock::time_point> now, Clock::duration wait) {
    if (now && !cut_deadline_) cut_deadline_ = *now + wait;
}

std::optional<Event> InputQueue::take(std::optional<Clock::time_point> now) {
    while (front_ < bytes_.size() || paste_) {
        const bool more_may_follow = !(now && cut_deadline_ && *now >= *cut_deadline_);
        if (paste_) {
            std::optional<Event> paste = continue_paste(more_may_follow);
            if (!paste) {
                wait_from(now, PASTE_WAIT);
                return std::nullopt;
            }
            cut_deadline_.reset();
            return paste;
        }
        const std::string_view rest = std::string_view(bytes_).substr(front_);
        const DecodeResult result = decode(rest, more_may_follow);
        if (std::holds_alternative<NeedMore>(result)) {
            wait_from(now, SEQUENCE_WAIT);
            return std::nullopt;
        }
        cut_deadline_.reset();
        if (const auto* decoded = std::get_if<Decoded>(&result)) {
            front_ += decoded->used;
            return decoded->event;
        }
        if (const auto* start = std::get_if<PasteStart>(&result)) {
            front_ += start->used;
            paste_.emplace();
            continue;
        }
        const std::size_t count = std::get<Drop>(result).count;
        if (!more_may_follow && count == rest.size() && is_control_sequence(rest)) {
            late_prefix_ = rest;
            late_since_ = *now; // only the clock ends a wait
        }
        front_ += count;
    }
    return std::nullopt;
}

} // namespace varnel::term
