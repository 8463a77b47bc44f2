#pragma once

namespace varnel::dotenv {

// The temporary file that a save has made and not yet renamed into place
// (saves follow one another, so there is at most one). While it is noted, a
// signal that ends the process removes it, so that a kill leaves no copy of
// the key behind. Noted and forgotten with signals held (SignalsHeld).
void note_pending_file(const char* path) noexcept;
void forget_pending_file() noexcept;

} // namespace varnel::dotenv
