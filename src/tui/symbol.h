#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace varnel::tui {

// The text of one cell, a grapheme cluster. Short ones (ASCII, any single
// scalar value, an emoji with its variation selector or skin tone) are kept
// inside the cell, so filling, clearing and comparing cells of plain text
// never touches the heap; longer clusters (emoji joined by ZWJ, runs of
// combining marks) are kept on the heap.
class Symbol {
public:
    Symbol() noexcept : bytes_{' '}, size_(1) {}
    explicit Symbol(std::string_view text) { assign(text); }
    Symbol(const Symbol& other) { copy_from(other); }
    Symbol(Symbol&& other) noexcept { take_from(other); }
    Symbol& operator=(const Symbol& other) {
        if (!on_heap() && !other.on_heap()) {
            std::memcpy(bytes_, other.bytes_, INLINE_CAPACITY);
            size_ = other.size_;
        } else if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    Symbol& operator=(Symbol&& other) noexcept {
        if (this != &other) {
            release();
            take_from(other);
        }
        return *this;
    }
    Symbol& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~Symbol() { release(); }

    void assign(std::string_view text) {
        if (text.size() > INLINE_CAPACITY) return assign_long(text);
        release();
        set_short(text.data(), text.size());
    }
    // One byte; the fast path for ASCII.
    void set_ascii(char c) noexcept {
        release();
        const std::uint64_t low = static_cast<unsigned char>(c);
        std::memcpy(bytes_, &low, 8);
        bytes_[8] = 0;
        size_ = 1;
    }
    void clear() noexcept {
        release();
        std::memset(bytes_, 0, INLINE_CAPACITY);
        size_ = 0;
    }

    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
    [[nodiscard]] std::string_view view() const noexcept {
        return on_heap() ? heap_view() : std::string_view(bytes_, size_);
    }
    operator std::string_view() const noexcept { return view(); } // NOLINT: implicit on purpose
    [[nodiscard]] std::size_t find(std::string_view text) const noexcept { return view().find(text); }

    friend bool operator==(const Symbol& a, const Symbol& b) noexcept {
        if (a.size_ != b.size_) return false;
        // Inline bytes past the text are always zero, so all of them can be compared.
        if (!a.on_heap()) return std::memcmp(a.bytes_, b.bytes_, INLINE_CAPACITY) == 0;
        return a.heap_view() == b.heap_view();
    }
    friend bool operator==(const Symbol& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string left, const Symbol& right) { return left.append(right.view()); }
    friend std::ostream& operator<<(std::ostream& out, const Symbol& symbol);

private:
    static constexpr std::size_t INLINE_CAPACITY = 9; // set_short relies on 8 < 9
    static constexpr std::uint8_t ON_HEAP = 0xFF; // bytes_ then holds a pointer to a length and the text

    [[nodiscard]] bool on_heap() const noexcept { return size_ == ON_HEAP; }
    [[nodiscard]] char* heap() const noexcept {
        char* block = nullptr;
        std::memcpy(&block, bytes_, sizeof block);
        return block;
    }
    [[nodiscard]] std::string_view heap_view() const noexcept;
    void release() noexcept {
        if (on_heap()) release_heap();
    }
    void release_heap() noexcept;
    void assign_long(std::string_view text);
    // Copies n <= INLINE_CAPACITY bytes with a few fixed-size loads, zero-filling the rest.
    void set_short(const char* text, std::size_t n) noexcept {
        static_assert(std::endian::native == std::endian::little, "bytes are assembled in little-endian order");
        std::uint64_t low = 0;
        char last = 0;
        if (n >= 8) {
            std::memcpy(&low, text, 8);
            if (n == 9) last = text[8];
        } else if (n >= 4) {
            std::uint32_t head = 0;
            std::uint32_t tail = 0;
            std::memcpy(&head, text, 4);
            std::memcpy(&tail, text + n - 4, 4);
            low = head | (std::uint64_t{tail} << (8 * (n - 4)));
        } else if (n > 0) {
            low = static_cast<unsigned char>(text[0]) |
                  (std::uint64_t{static_cast<unsigned char>(text[n / 2])} << (8 * (n / 2))) |
                  (std::uint64_t{static_cast<unsigned char>(text[n - 1])} << (8 * (n - 1)));
        }
        std::memcpy(bytes_, &low, 8);
        bytes_[8] = last;
        size_ = static_cast<std::uint8_t>(n);
    }
    void copy_from(const Symbol& other) {
        if (other.on_heap()) {
            assign(other.heap_view());
        } else {
            std::memcpy(bytes_, other.bytes_, INLINE_CAPACITY);
            size_ = other.size_;
        }
    }
    void take_from(Symbol& other) noexcept {
        std::memcpy(bytes_, other.bytes_, INLINE_CAPACITY);
        size_ = other.size_;
        other.size_ = 0;
        std::memset(other.bytes_, 0, INLINE_CAPACITY);
    }

    char bytes_[INLINE_CAPACITY] = {};
    std::uint8_t size_ = 0;
};

} // namespace varnel::tui
