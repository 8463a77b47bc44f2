#pragma once

// For code that stands in front of a C library function (a preloaded shim, a
// test program's own definition): the function it stands in front of.

#include <dlfcn.h>

#include <cstring>

namespace varnel::testing_support {

template <typename Function>
Function next_symbol(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

} // namespace varnel::testing_support
