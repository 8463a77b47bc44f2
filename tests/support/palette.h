#pragma once

// The terminal palette indexes of the colours varnel draws with, as a
// terminal emulator reports them.

namespace varnel::testing_support::palette {

inline constexpr int BLACK = 0;
inline constexpr int RED = 1;
inline constexpr int GREEN = 2;
inline constexpr int YELLOW = 3;
inline constexpr int BLUE = 4;
inline constexpr int CYAN = 6;
inline constexpr int GRAY = 7;
inline constexpr int WHITE = 15;

} // namespace varnel::testing_support::palette
