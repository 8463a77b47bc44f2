#pragma once

// The most heap memory that one call holds at any moment, counted through
// the sanitizer allocator's hooks (the fuzz targets are built with
// AddressSanitizer). One thread only, as libFuzzer runs its inputs.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>

namespace varnel::fuzz {

struct HeapCount {
    bool on = false;
    std::ptrdiff_t now = 0; // since counting began: freeing an older block takes it below zero
    std::ptrdiff_t peak = 0;
};

inline HeapCount heap_count;

inline void count_malloc(const volatile void*, std::size_t size) {
    if (!heap_count.on) return;
    heap_count.now += static_cast<std::ptrdiff_t>(size);
    heap_count.peak = std::max(heap_count.peak, heap_count.now);
}

inline void count_free(const volatile void* block) {
    if (!heap_count.on || block == nullptr) return;
    heap_count.now -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

// The peak of heap bytes held while `run` runs, above what was held before.
template <typename Run>
std::size_t heap_peak_of(Run&& run) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
    (void)installed;
    heap_count = {.on = true};
    run();
    heap_count.on = false;
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(heap_count.peak, 0));
}

} // namespace varnel::fuzz
