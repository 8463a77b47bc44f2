#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "term/event_reader.h"

namespace varnel::term {
namespace {

using namespace std::chrono_literals;

// A reader on the slave side of a pseudo-terminal in raw mode; the test types
// by writing to the master side.
class EventReaderTest : public testing::Test {
protected:
    void SetUp() override {
        termios raw{};
        ::cfmakeraw(&raw);
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, &raw, nullptr), 0);
        auto reader = EventReader::open(slave_);
        ASSERT_TRUE(reader) << reader.error().full_description();
        reader_.emplace(std::move(*reader));
    }

    void TearDown() override {
        reader_.reset();
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }

    // Writes to the terminal and waits until the reader's side can see the
    // bytes, so that what the reader makes of them does not depend on timing.
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd readable{.fd = slave_, .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    }

    Event next_event() {
        auto ready = wait_for_event(*reader_, 5s);
        EXPECT_TRUE(ready && *ready) << (ready ? "no event" : ready.error().full_description());
        auto event = reader_->read();
        EXPECT_TRUE(event) << event.error().full_description();
        return event ? *event : Event{OtherSequence{}};
    }

    bool event_ready_now() {
        auto ready = wait_for_event(*reader_, 0ms);
        EXPECT_TRUE(ready) << ready.error().full_description();
        return ready && *ready;
    }

    int master_ = -1;
    int slave_ = -1;
    std::optional<EventReader> reader_;
};

Event key(KeyName name, Modifiers modifiers = {}) { return KeyEvent{KeyCode::named(name), modifiers}; }
Event character(char32_t c) { return KeyEvent{KeyCode::character(c), {}}; }

TEST_F(EventReaderTest, BytesComeOutAsEventsOneEventPerRead) {
    type("a\x1b[A\x1b[<0;3;4M\xff\xc3\xa9\x1b[I");
    EXPECT_EQ(next_event(), character('a'));
    EXPECT_EQ(next_event(), key(KeyName::Up));
    EXPECT_EQ(next_event(), Event{MouseEvent{}});
    EXPECT_EQ(next_event(), character(U'é')); // the invalid byte before it went silently
    EXPECT_EQ(next_event(), Event{FocusEvent{.gained = true}});
    EXPECT_FALSE(event_ready_now());
}

TEST_F(EventReaderTest, SequenceSplitAcrossTwoWritesIsOneKey) {
    type("\x1b[1;");
    EXPECT_FALSE(event_ready_now());
    type("5A");
    EXPECT_EQ(next_event(), key(KeyName::Up, {.ctrl = true}));
    EXPECT_FALSE(event_ready_now());
}

TEST_F(EventReaderTest, LoneEscIsTheEscKeyOnceTheShortWaitIsOver) {
    type("\x1b");
    EXPECT_EQ(next_event(), key(KeyName::Esc));
    type("\x1b"
         "a");
    EXPECT_EQ(next_event(), (Event{KeyEvent{KeyCode::character('a'), {.alt = true}}}));
}

// The reader's wait ends when the queue's cut sequence is due, and the tail
// that comes soon after still joins it (input_queue_test steps these times).
TEST_F(EventReaderTest, CutSequenceTypesNothingWhenItsTailComesLate) {
    type("\x1b[1;");
    auto ready = wait_for_event(*reader_, 200ms); // the wait for the rest runs out: dropped
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready);
    type("5A");
    EXPECT_EQ(next_event(), key(KeyName::Up, {.ctrl = true}));
}

// A paste whose end never comes holds the keys back for the queue's wait
// only: the reader wakes for it, and the keys after it are keys.
TEST_F(EventReaderTest, APasteWithoutItsEndEndsAfterTheWait) {
    type("\x1b[200~abc");
    EXPECT_FALSE(event_ready_now());
    EXPECT_EQ(next_event(), Event{PasteEvent{"abc"}});
    type("\r");
    EXPECT_EQ(next_event(), key(KeyName::Enter));
}

// A look decides on the time its driver gives it, not on the wall clock: an
// Esc is the key once the time given is past the wait for a sequence's rest,
// however little time has really gone by.
TEST_F(EventReaderTest, ALookTakesTheTimeItIsGiven) {
    type("\x1b");
    const EventReader::Clock::time_point start = EventReader::Clock::time_point{} + 1h;
    for (const auto at : {0ms, 29ms}) {
        auto ready = reader_->poll(start + at, start + at);
        ASSERT_TRUE(ready) << ready.error().full_description();
        EXPECT_FALSE(*ready) << at.count();
    }
    auto ready = reader_->poll(start + 30ms, start + 30ms);
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ(reader_->read(), key(KeyName::Esc));
}

TEST_F(EventReaderTest, AltBracketAloneDoesNotSwallowTheNextKey) {
    for (const std::string_view introducer : {"\x1b[", "\x1bO"}) {
        SCOPED_TRACE(introducer.substr(1));
        type(introducer);
        EXPECT_EQ(next_event(), (Event{KeyEvent{KeyCode::character(static_cast<char32_t>(introducer[1])), {.alt = true}}}));
        type("A");
        EXPECT_EQ(next_event(), character('A'));
    }
}

TEST_F(EventReaderTest, ResizeSignalEndsTheWait) {
    std::thread resizer([] {
        std::this_thread::sleep_for(50ms);
        ::kill(::getpid(), SIGWINCH);
    });
    auto ready = wait_for_event(*reader_, 10s);
    resizer.join();
    ASSERT_TRUE(ready) << ready.error().full_description();
    ASSERT_TRUE(*ready);
    EXPECT_EQ(reader_->read(), Event{ResizeEvent{}});
    EXPECT_FALSE(event_ready_now());
}

TEST_F(EventReaderTest, TerminalThatWentAwayIsAnError) {
    ::close(master_);
    master_ = -1;
    auto ready = wait_for_event(*reader_, 5s);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message(), "The terminal was closed");
    EXPECT_FALSE(reader_->read());
}

TEST(EventReader, OneAtATimeAndTheResizeHandlerIsGivenBack) {
    struct sigaction before{};
    ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &before), 0);
    {
        auto first = EventReader::open(STDIN_FILENO);
        ASSERT_TRUE(first);
        EXPECT_FALSE(EventReader::open(STDIN_FILENO));
        EventReader moved = std::move(*first); // the moved-from reader gives nothing back
        EXPECT_FALSE(EventReader::open(STDIN_FILENO));
    }
    struct sigaction after{};
    ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_TRUE(EventReader::open(STDIN_FILENO));
}

} // namespace
} // namespace varnel::term
