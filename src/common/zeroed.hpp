// Zeroed heap scratch: overlay entries are 19 KB, too large to keep several
// of on a small thread stack, and every copy starts from zero bytes.
#pragma once

#include <memory>
#include <new>

#include "zanthe.h"

namespace zanthe {

// A value-initialised T on the heap, or null when memory ran out.
template <typename T>
std::unique_ptr<T> make_zeroed() {
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

inline std::unique_ptr<overlay_entry> zeroed_entry() {
    return make_zeroed<overlay_entry>();
}

}  // namespace zanthe
