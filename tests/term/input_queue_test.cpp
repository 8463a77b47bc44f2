#include <chrono>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/input.h"
#include "term/input_queue.h"

namespace varnel::term {

// Events as a failing case shows them.
void PrintTo(const KeyEvent& key, std::ostream* out) {
    *out << "key ";
    if (key.modifiers.ctrl) *out << "Ctrl+";
    if (key.modifiers.alt) *out << "Alt+";
    if (key.code.name == KeyName::Char && key.code.ch > 0x20 && key.code.ch < 0x7F) {
        *out << '\'' << static_cast<char>(key.code.ch) << '\'';
    } else {
        *out << "#" << static_cast<int>(key.code.name) << " U+" << static_cast<std::uint32_t>(key.code.ch);
    }
}
void PrintTo(const PasteEvent& paste, std::ostream* out) {
    *out << "paste \"" << paste.text << "\"" << (paste.cut ? " cut" : "");
}

namespace {

using namespace std::chrono_literals;
using Clock = InputQueue::Clock;

Event key(KeyName name, Modifiers modifiers = {}) { return KeyEvent{KeyCode::named(name), modifiers}; }
Event character(char32_t c) { return KeyEvent{KeyCode::character(c), {}}; }

// Every event the queue gives at `now`, in order.
std::vector<Event> pop_all(InputQueue& queue, Clock::time_point now) {
    std::vector<Event> events;
    while (std::optional<Event> event = queue.pop(now)) events.push_back(std::move(*event));
    return events;
}

const Clock::time_point T0 = Clock::time_point{} + 1h;

TEST(InputQueueTest, BytesComeOutAsEventsInOrder) {
    InputQueue queue;
    EXPECT_EQ(queue.pop(T0), std::nullopt);
    queue.push("a\x1b[A\x1b[<0;3;4M\xff\xc3\xa9\x1b[I", T0);
    EXPECT_EQ(pop_all(queue, T0), (std::vector<Event>{character('a'), key(KeyName::Up), Event{MouseEvent{}},
                                                      character(U'é'), Event{FocusEvent{.gained = true}}}));
    EXPECT_EQ(queue.deadline(), std::nullopt);

    // A paste: pushed in reads of any size, every key comes out, in order.
    std::string paste;
    for (int i = 0; i < 10'000; ++i) paste += static_cast<char>('a' + i % 26);
    std::vector<Event> expected;
    for (const char c : paste) expected.push_back(character(static_cast<unsigned char>(c)));
    std::vector<Event> got;
    for (std::size_t at = 0; at < paste.size(); at += 4095) {
        queue.push(std::string_view(paste).substr(at, 4095), T0);
        for (int i = 0; i < 100; ++i) {
            // Taken while more are read, without the time: no wait decides them.
            if (auto event = queue.pop_complete()) got.push_back(std::move(*event));
        }
    }
    for (Event& event : pop_all(queue, T0)) got.push_back(std::move(event));
    EXPECT_EQ(got, expected);
}

// A cut sequence waits SEQUENCE_WAIT for its rest, then is decided as it
// stands: a lone Esc is the Esc key, a cut control sequence is dropped.
TEST(InputQueueTest, ACutSequenceWaitsThirtyMillisecondsForItsRest) {
    InputQueue queue;
    queue.push("\x1b", T0);
    EXPECT_EQ(queue.pop_complete(), std::nullopt); // only the time decides it
    EXPECT_EQ(queue.pop(T0), std::nullopt);
    EXPECT_EQ(queue.deadline(), T0 + 30ms);
    EXPECT_EQ(queue.pop_complete(), std::nullopt);
    EXPECT_EQ(queue.pop(T0 + 29ms), std::nullopt);
    EXPECT_EQ(queue.pop(T0 + 30ms), key(KeyName::Esc));
    EXPECT_EQ(queue.deadline(), std::nullopt);

    // The rest in time: one key.
    queue.push("\x1b[1;", T0);
    EXPECT_EQ(queue.pop(T0 + 29ms), std::nullopt);
    queue.push("5A", T0 + 29ms);
    EXPECT_EQ(pop_all(queue, T0 + 29ms), std::vector{key(KeyName::Up, {.ctrl = true})});

    // Esc then a letter in one read is Alt with it; in two reads, more than
    // the wait apart, two keys.
    queue.push("\x1b" "a", T0);
    EXPECT_EQ(pop_all(queue, T0), (std::vector<Event>{KeyEvent{KeyCode::character('a'), {.alt = true}}}));
    queue.push("\x1b", T0);
    EXPECT_EQ(queue.pop(T0), std::nullopt);
    EXPECT_EQ(queue.pop(T0 + 30ms), key(KeyName::Esc));
    queue.push("a", T0 + 31ms);
    EXPECT_EQ(pop_all(queue, T0 + 31ms), std::vector{character('a')});
}

// A cut control sequence dropped after its wait still joins a tail that
// comes within LATE_TAIL_WINDOW (a slow link), so that the tail is not typed
// as text; a tail that comes later is text.
TEST(InputQueueTest, TheTailOfADroppedSequenceJoinsItForFiveHundredMilliseconds) {
    for (const auto& [tail_after, expected] :
         {std::pair{499ms, std::vector{key(KeyName::Up, {.ctrl = true})}},
          std::pair{500ms, std::vector{character('5'), character('A')}}}) {
        SCOPED_TRACE(tail_after.count());
        InputQueue queue;
        queue.push("\x1b[1;", T0);
        EXPECT_EQ(queue.pop(T0), std::nullopt);
        const Clock::time_point dropped = T0 + 30ms;
        EXPECT_EQ(queue.pop(dropped), std::nullopt); // dropped: nothing typed
        EXPECT_EQ(queue.deadline(), std::nullopt);
        queue.push("5A", dropped + tail_after);
        EXPECT_EQ(pop_all(queue, dropped + tail_after), expected);
    }
}

Event paste(std::string text, bool cut = false) { return PasteEvent{std::move(text), cut}; }

// A paste comes out whole, as one event, however the reads cut it: between
// any two of its bytes, its markers included.
TEST(InputQueueTest, APasteIsOneEventWhereverTheReadsCutIt) {
    const std::string stream = "a\x1b[200~line one\r\n\tline \xc3\xa9\x1b\x1b[201~b";
    const std::vector<Event> expected{character('a'), paste("line one\n\tline \xc3\xa9"), character('b')};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        InputQueue queue;
        queue.push(std::string_view(stream).substr(0, cut), T0);
        std::vector<Event> got = pop_all(queue, T0);
        queue.push(std::string_view(stream).substr(cut), T0 + 1ms);
        for (Event& event : pop_all(queue, T0 + 1ms)) got.push_back(std::move(event));
        EXPECT_EQ(got, expected);
    }
}

// Nothing in a paste is a key, and nothing of it is taken before its end:
// not even without the clock, where keys of a paste without brackets are.
TEST(InputQueueTest, NothingOfAPasteIsAKey) {
    InputQueue queue;
    queue.push("\x1b[200~\r\x1b\x03\x7f\x1b[A", T0);
    EXPECT_EQ(queue.pop_complete(), std::nullopt);
    EXPECT_EQ(queue.pop(T0), std::nullopt);
    queue.push("\x1b[201~\x1b[A", T0);
    EXPECT_EQ(queue.pop_complete(), paste("\n[A"));
    EXPECT_EQ(queue.pop_complete(), key(KeyName::Up));
}

// A paste whose end never comes is taken as it stands once no byte has come
// for PASTE_WAIT, and the keys after it are keys again; bytes that keep
// coming keep it open.
TEST(InputQueueTest, APasteWithoutAnEndIsTakenAfterASecondWithoutBytes) {
    InputQueue queue;
    queue.push("\x1b[200~abc", T0);
    EXPECT_EQ(queue.pop(T0), std::nullopt);
    EXPECT_EQ(queue.deadline(), T0 + 1000ms);
    queue.push("def\r", T0 + 900ms);
    EXPECT_EQ(queue.pop(T0 + 900ms), std::nullopt);
    EXPECT_EQ(queue.deadline(), T0 + 1900ms);
    EXPECT_EQ(queue.pop(T0 + 1899ms), std::nullopt);
    EXPECT_EQ(queue.pop(T0 + 1900ms), paste("abcdef\n"));
    EXPECT_EQ(queue.deadline(), std::nullopt);
    queue.push("\r", T0 + 2s);
    EXPECT_EQ(pop_all(queue, T0 + 2s), std::vector{key(KeyName::Enter)});
}

// However long a paste goes on, it holds MAX_PASTE_BYTES of text; the rest
// is read and dropped up to its end, and what follows is kept.
TEST(InputQueueTest, ALongPasteIsCutAndWhatFollowsIsKept) {
    InputQueue queue;
    queue.push("\x1b[200~", T0);
    const std::string read(4096, 'x');
    std::vector<Event> got;
    for (std::size_t pasted = 0; pasted < 3 * MAX_PASTE_BYTES; pasted += read.size()) {
        queue.push(read, T0);
        for (Event& event : pop_all(queue, T0)) got.push_back(std::move(event));
    }
    queue.push("\x1b[201~z", T0);
    for (Event& event : pop_all(queue, T0)) got.push_back(std::move(event));
    EXPECT_EQ(got, (std::vector<Event>{paste(std::string(MAX_PASTE_BYTES, 'x'), true), character('z')}));
}

// Every event the queue gives from `from` to `until`, popped as the reader
// pops them: at `from`, at each deadline the queue names on the way, and at
// `until`.
std::vector<Event> pop_until(InputQueue& queue, Clock::time_point from, Clock::time_point until) {
    std::vector<Event> events = pop_all(queue, from);
    for (int wakes = 0; wakes < 100 && queue.deadline() && *queue.deadline() <= until; ++wakes) {
        for (Event& event : pop_all(queue, *queue.deadline())) events.push_back(std::move(event));
    }
    for (Event& event : pop_all(queue, until)) events.push_back(std::move(event));
    return events;
}

std::vector<Event> keys_of(const std::vector<Event>& events) {
    std::vector<Event> keys;
    for (const Event& event : events) {
        if (std::holds_alternative<KeyEvent>(event)) keys.push_back(event);
    }
    return keys;
}

Event alt_bracket() { return KeyEvent{KeyCode::character('['), {.alt = true}}; }

// A slow or bursty link may hold a paste's marker up at any byte, for any
// time. However long the pause, the paste is one event and nothing of its
// markers is typed: a cut start does not send each line alone, a cut end
// leaves no "[201~" in the text typed after it. Only ESC [ alone is also a
// key, Alt+[, given once nothing has come for PASTE_WAIT.
TEST(InputQueueTest, APasteIsOneEventWhateverPauseCutsItsMarkers) {
    std::string stream = "a";
    stream.append(PASTE_START).append("one\rtwo").append(PASTE_END).append("b");
    const std::size_t start = 1;
    std::vector<std::size_t> cuts;
    for (std::size_t read = 2; read < PASTE_START.size(); ++read) cuts.push_back(start + read); // from ESC [ on
    for (std::size_t read = 1; read < PASTE_END.size(); ++read) cuts.push_back(stream.find(PASTE_END) + read);
    for (const Clock::duration pause : {Clock::duration{31ms}, Clock::duration{501ms}, Clock::duration{1001ms},
                                        Clock::duration{1h}}) {
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << "cut after byte " << cut << " of the stream, pause "
                                            << std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()
                                            << " ms");
            std::vector<Event> expected{character('a'), paste("one\ntwo"), character('b')};
            if (cut == start + 2 && pause >= InputQueue::SEQUENCE_WAIT + InputQueue::PASTE_WAIT) {
                expected.insert(expected.begin() + 1, alt_bracket());
            }
            InputQueue queue;
            queue.push(std::string_view(stream).substr(0, cut), T0);
            std::vector<Event> got = pop_until(queue, T0, T0 + pause);
            queue.push(std::string_view(stream).substr(cut), T0 + pause);
            for (Event& event : pop_until(queue, T0 + pause, T0 + pause + 1h)) got.push_back(std::move(event));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(queue.deadline(), std::nullopt);
        }
    }
}

// Bytes that looked like the start of a cut marker but go on otherwise are
// no marker: what they are is kept, and so is what follows. An ESC alone is
// the Esc key after SEQUENCE_WAIT, as ever.
TEST(InputQueueTest, WhatOnlyBeginsLikeACutMarkerIsKept) {
    const struct {
        std::string before;
        Clock::duration pause;
        std::string after;
        std::vector<Event> expected;
    } cases[] = {
        // Alt+[ is ESC [ alone: the key once what follows is no paste, or
        // once nothing has come for PASTE_WAIT; it is not joined to the next.
        {"\x1b[", 100ms, "A", {alt_bracket(), character('A')}},
        {"\x1b[", 1h, "x", {alt_bracket(), character('x')}},
        {"\x1b[2", 1h, "x", {character('x')}},
        // The tail of another sequence joins it for LATE_TAIL_WINDOW, as any.
        {"\x1b[2", 100ms, "4~", {Event{KeyEvent{KeyCode::function_key(12), {}}}}},
        {"\x1b[2", 1h, "4~", {character('4'), character('~')}},
        // After a paste whose end was cut, keys are keys.
        {"\x1b[200~x\x1b", 1h, "\x1b", {paste("x"), key(KeyName::Esc)}},
        {"\x1b[200~x\x1b[2", 1h, "0z", {paste("x"), character('0'), character('z')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before.substr(1) << " | " << c.after);
        InputQueue queue;
        queue.push(c.before, T0);
        std::vector<Event> got = pop_until(queue, T0, T0 + c.pause);
        queue.push(c.after, T0 + c.pause);
        for (Event& event : pop_until(queue, T0 + c.pause, T0 + c.pause + 30ms)) got.push_back(std::move(event));
        EXPECT_EQ(got, c.expected);
    }
    InputQueue queue;
    queue.push("a\x1b", T0);
    EXPECT_EQ(pop_until(queue, T0, T0 + 29ms), std::vector{character('a')});
    EXPECT_EQ(queue.pop(T0 + 30ms), key(KeyName::Esc));
}

// A control sequence longer than any terminal sends is garbage: nothing of
// it is typed, wherever the reads cut it, and what follows it is kept. Keys
// typed once it has stopped coming are keys.
TEST(InputQueueTest, AnOverlongSequenceTypesNothingWhereverTheReadsCutIt) {
    const std::string stream = "a\x1b[" + std::string(100, '1') + "Ab";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        InputQueue queue;
        queue.push(std::string_view(stream).substr(0, cut), T0);
        std::vector<Event> got = pop_all(queue, T0);
        queue.push(std::string_view(stream).substr(cut), T0 + 1ms);
        for (Event& event : pop_until(queue, T0 + 1ms, T0 + 1s)) got.push_back(std::move(event));
        EXPECT_EQ(keys_of(got), (std::vector{character('a'), character('b')}));
    }
    // Read after read of it, far past any bound.
    InputQueue queue;
    queue.push("\x1b[", T0);
    for (int i = 0; i < 300; ++i) {
        queue.push(std::string(4096, ';'), T0);
        EXPECT_EQ(pop_all(queue, T0), std::vector<Event>{});
    }
    queue.push("1Ab", T0);
    EXPECT_EQ(keys_of(pop_until(queue, T0, T0 + 1s)), std::vector{character('b')});

    queue.push("\x1b[" + std::string(100, '1'), T0);
    EXPECT_EQ(pop_until(queue, T0, T0 + 1s), std::vector<Event>{});
    queue.push("hi", T0 + 1s);
    EXPECT_EQ(pop_all(queue, T0 + 1s), (std::vector{character('h'), character('i')}));
}

} // namespace
} // namespace varnel::term
