#include "tui/symbol.h"

#include <ostream>

namespace varnel::tui {

void Symbol::assign_long(std::string_view text) {
    release();
    std::memset(bytes_, 0, INLINE_CAPACITY);
    // The length, then the text.
    char* block = new char[sizeof(std::size_t) + text.size()];
    const std::size_t length = text.size();
    std::memcpy(block, &length, sizeof length);
    std::memcpy(block + sizeof length, text.data(), length);
    std::memcpy(bytes_, &block, sizeof block);
    size_ = ON_HEAP;
}

std::string_view Symbol::heap_view() const noexcept {
    const char* block = heap();
    std::size_t length = 0;
    std::memcpy(&length, block, sizeof length);
    return {block + sizeof length, length};
}

void Symbol::release_heap() noexcept {
    delete[] heap();
    size_ = 0;
    std::memset(bytes_, 0, INLINE_CAPACITY);
}

std::ostream& operator<<(std::ostream& out, const Symbol& symbol) { return out << symbol.view(); }

} // namespace varnel::tui
