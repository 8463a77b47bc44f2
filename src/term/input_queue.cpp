#include "term/input_queue.h"

#include <algorithm>
#include <utility>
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

// ESC [ and up to ESC [ 2 0 0: what a paste's start cut by a pause leaves.
// ESC alone is not among them: it is the Esc key, which must not wait.
bool is_cut_paste_start(std::string_view bytes) {
    return bytes.size() >= 2 && bytes.size() < PASTE_START.size() && PASTE_START.starts_with(bytes);
}

} // namespace

void InputQueue::push(std::string_view bytes, Clock::time_point now) {
    bytes_.erase(0, front_);
    front_ = 0;
    if (skipping_ && now - last_read_ >= LATE_TAIL_WINDOW) skipping_ = false;
    last_read_ = now;
    std::string kept;
    if (cut_marker_) bytes = after_cut_marker(bytes, kept);
    if (bytes_.empty() && !bytes.empty() && !late_prefix_.empty() && now - late_since_ < LATE_TAIL_WINDOW) {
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

std::string_view InputQueue::after_cut_marker(std::string_view bytes, std::string& kept) {
    CutMarker& cut = *cut_marker_;
    const std::string_view rest = cut.marker.substr(cut.read);
    const auto matched = static_cast<std::size_t>(std::ranges::mismatch(rest, bytes).in1 - rest.begin());
    if (matched == rest.size()) {
        if (cut.marker == PASTE_START) paste_.emplace();
        cut_marker_.reset();
        return bytes.substr(matched);
    }
    if (matched == bytes.size()) { // more of it; its rest is still to come
        cut.read += matched;
        return {};
    }
    // No marker after all. What came of a start before the pause is decided
    // as it stood then, a cut sequence whose late tail may still join it; what
    // came of an end was the paste's. What came after the pause is read anew.
    if (!cut.decided) decided_ = decide_held_start();
    kept = cut.marker.substr(cut.before_pause, cut.read - cut.before_pause);
    kept += bytes;
    cut_marker_.reset();
    return kept;
}

std::optional<Event> InputQueue::decide_held_start() {
    CutMarker& cut = *cut_marker_;
    cut.decided = true;
    const std::string_view held = cut.marker.substr(0, cut.before_pause);
    const DecodeResult result = decode(held, false);
    if (const auto* decoded = std::get_if<Decoded>(&result)) return decoded->event;
    late_prefix_ = held;
    late_since_ = cut.since;
    return std::nullopt;
}

std::optional<Event> InputQueue::continue_paste(bool more_may_follow) {
    const std::string_view rest = std::string_view(bytes_).substr(front_);
    // Taken as it stands with the start of its end marker last: that end is
    // left out, and its rest is known when it comes.
    if (!more_may_follow && !rest.empty() && PASTE_END.starts_with(rest)) {
        cut_marker_ =
            CutMarker{.marker = PASTE_END, .before_pause = rest.size(), .read = rest.size(), .decided = true};
    }
    const PasteScan scan = scan_paste(rest, more_may_follow, *paste_);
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
    if (decided_) return std::exchange(decided_, std::nullopt);
    if (cut_marker_ && !cut_marker_->decided && now && cut_deadline_ && *now >= *cut_deadline_) {
        // Alt+[ alone: the key, once nothing has come for PASTE_WAIT. A
        // paste's start whose rest comes even later is still one.
        cut_deadline_.reset();
        return decide_held_start();
    }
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
        if (skipping_) {
            const SequenceSkip skip = skip_sequence(rest);
            front_ += skip.used;
            skipping_ = !skip.ended;
            continue;
        }
        if (!more_may_follow && is_cut_paste_start(rest)) {
            // A paste's start cut by a pause: held, typing nothing, until the
            // next bytes tell whether it was one. ESC [ alone may also be
            // Alt+[, which must not wait for the next key: it waits as long
            // as a paste may pause.
            cut_marker_ = CutMarker{.marker = PASTE_START, .before_pause = rest.size(), .read = rest.size(),
                                    .since = *now};
            front_ = bytes_.size();
            cut_deadline_.reset();
            if (std::holds_alternative<Decoded>(decode(rest, false))) wait_from(now, PASTE_WAIT);
            return std::nullopt;
        }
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
        const auto [count, unended] = std::get<Drop>(result);
        skipping_ = unended;
        if (!more_may_follow && count == rest.size() && is_control_sequence(rest)) {
            late_prefix_ = rest;
            late_since_ = *now; // only the clock ends a wait
        }
        front_ += count;
    }
    return std::nullopt;
}

} // namespace varnel::term
