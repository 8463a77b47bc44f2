/*
 * Gives Symbol stream output by writing the cell's text as a string_view.
 */
#include "tui/symbol.h"

#include <ostream>

namespace varnel::tui {

// Inline and heap-held text print alike, through view().
std::ostream& operator<<(std::ostream& out, const Symbol& symbol) { return out << symbol.view(); }

} // namespace varnel::tui
