// Owner of memory from malloc/calloc, or handed out by a C library that
// says to free it: released with free on every path.
#pragma once

#include <cstdlib>
#include <memory>

namespace zanthe {

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

template <typename T>
using Allocation = std::unique_ptr<T, FreeDeleter>;

}  // namespace zanthe
