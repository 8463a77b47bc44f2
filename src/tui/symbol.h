#pragma once

// The text of one screen cell, kept small: every Cell of a Buffer
// (tui/buffer.h) holds a Symbol, so frames are filled, compared and sent
// through it cell by cell. The rest of the toolkit reads it as a
// string_view; how it keeps its bytes (short clusters inside the cell, long
// ones on the heap) is its own business, and is what makes an unchanged frame
// cheap to compare.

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
// never touches the heap, and a row of cells compares with one memcmp; longer
// clusters (emoji joined by ZWJ, runs of combining marks) are kept in a
// std::string on the heap. Against cells holding a std::string each, this
// makes an unchanged frame cost 12 us instead of 17 us at 80x24 and 0.19 ms
// instead of 0.31 ms at 300x100 (bench_tui_draw, CPU time, medians of three).
class Symbol {
public:
    Symbol() noexcept { set_ascii(' '); }
    explicit Symbol(std::string_view text) { assign(text); }
    Symbol(const Symbol& other) { *this = other; }
    Symbol(Symbol&& other) noexcept { take_from(other); }
    Symbol& operator=(const Symbol& other) {
        if (this == &other) return *this;
        if (other.on_heap()) {
            assign(other.view());
        } else {
            copy_inline(other);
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
        if (text.size() > INLINE_CAPACITY) {
            auto* long_text = new std::string(text);
            release();
            std::memcpy(bytes_, &long_text, sizeof long_text);
            size_ = ON_HEAP;
            return;
        }
        release();
        std::memmove(bytes_, text.data(), text.size());
        std::memset(bytes_ + text.size(), 0, INLINE_CAPACITY - text.size());
        size_ = static_cast<std::uint8_t>(text.size());
    }
    // One byte; the common case, written as one 8-byte store and one 1-byte
    // store: a frame of plain text renders in 0.16 ms at 300x100 this way,
    // 0.22 ms with the bytes cleared first and the byte stored after
    // (bench_tui_draw, BM_RenderOnly, CPU time).
    void set_ascii(char c) noexcept {
        static_assert(std::endian::native == std::endian::little, "the byte goes first in memory");
        release();
        const std::uint64_t first_eight = static_cast<unsigned char>(c); // the byte, then zeros
        std::memcpy(bytes_, &first_eight, 8);
        bytes_[8] = 0;
        size_ = 1;
    }
    void clear() noexcept {
        release();
        std::memset(bytes_, 0, INLINE_CAPACITY);
        size_ = 0;
    }

    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
    [[nodiscard]] std::string_view view() const noexcept {
        return on_heap() ? std::string_view(*long_text()) : std::string_view(bytes_, size_);
    }
    operator std::string_view() const noexcept { return view(); } // NOLINT: implicit on purpose
    [[nodiscard]] std::size_t find(std::string_view text) const noexcept { return view().find(text); }

    friend bool operator==(const Symbol& a, const Symbol& b) noexcept {
        if (a.size_ != b.size_) return false;
        // Inline bytes past the text are always zero, so all of them can be compared.
        if (!a.on_heap()) return std::memcmp(a.bytes_, b.bytes_, INLINE_CAPACITY) == 0;
        return *a.long_text() == *b.long_text();
    }
    friend bool operator==(const Symbol& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string left, const Symbol& right) { return left.append(right.view()); }
    friend std::ostream& operator<<(std::ostream& out, const Symbol& symbol);

private:
    static constexpr std::size_t INLINE_CAPACITY = 9;
    static constexpr std::uint8_t ON_HEAP = 0xFF; // bytes_ then holds a std::string*

    [[nodiscard]] bool on_heap() const noexcept { return size_ == ON_HEAP; }
    [[nodiscard]] std::string* long_text() const noexcept {
        std::string* text = nullptr;
        std::memcpy(&text, bytes_, sizeof text);
        return text;
    }
    void release() noexcept {
        if (on_heap()) delete long_text();
        size_ = 0;
    }
    void copy_inline(const Symbol& other) noexcept {
        release();
        std::memcpy(bytes_, other.bytes_, INLINE_CAPACITY);
        size_ = other.size_;
    }
    // Takes the bytes, a long text's pointer included, and leaves `other` empty.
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
