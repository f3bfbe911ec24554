// Shared pieces of the composed canvas operations.
#pragma once

#include <memory>
#include <new>

#include "zanthe.h"

namespace zanthe {

// Entries are 19 KB: kept off the caller's stack, zeroed.
inline std::unique_ptr<overlay_entry> zeroed_canvas_entry() {
    return std::unique_ptr<overlay_entry>(new (std::nothrow) overlay_entry{});
}

}  // namespace zanthe
