#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/input.h"
#include "term/input_queue.h"

namespace varnel::term {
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

} // namespace
} // namespace varnel::term
