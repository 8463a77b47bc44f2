#pragma once

// How a resize and a continue reach the event reader's wait: a signal
// handler can do almost nothing safely, so it writes one byte to the reader's
// self-pipe, which the wait watches beside the terminal. EventReader::open
// sets this up and its end undoes it; job control's continue handler calls
// notify_continued. (The ending signals undo what was taken through core's
// undo chain; the stop and the continue are job control's.)

#include "core/error.h"

namespace varnel::term {

// SIGWINCH and a continue end a wait: one byte, RESIZED or CONTINUED, is
// written to `wake_fd` (non-blocking; a full pipe has been told already).
// SIGWINCH cuts a waiting poll(2) short. One descriptor at a time; stopping
// gives SIGWINCH back to its previous handler.
inline constexpr char RESIZED = 'w';
inline constexpr char CONTINUED = 'c';
Result<void> wake_on_resize_and_continue(int wake_fd);
void stop_waking_on_resize_and_continue();

// Tells the waiting reader, if any, that the process was continued and has
// taken the terminal again, so the whole frame is drawn anew. Safe in a
// signal handler.
void notify_continued() noexcept;

} // namespace varnel::term
