// A seam in front of the library's kernel overlay creations.  A test program
// that links this helper defines oc_overlay_create itself; the library calls
// it through its dynamic symbol table, so every creation passes the hook a
// test installs, and goes straight to the driver layer without one.
#pragma once

#include <functional>

#include "zanthe.h"

namespace zt {

// The driver layer's own oc_overlay_create.
using OverlayCreate = int (*)(overlay_entry *entry, int fd);

// Gets each creation's entry and descriptor and the real creation, and gives
// the result the library sees: it may look first, create and then change
// what was reported, or report something without creating anything.
using OverlayCreateHook = std::function<int(overlay_entry *entry, int fd, OverlayCreate create)>;

// Installs `hook` for every later creation; nullptr removes it.  While a
// hook runs, creations made on its thread (by the hook itself, or by a child
// process it forks) go straight to the driver layer.
void hook_overlay_create(OverlayCreateHook hook);

// Runs `probe` on each entry before it is created.
OverlayCreateHook before_creation(std::function<void(const overlay_entry *entry)> probe);

// Creates, and when that succeeds reports `result` instead; with `type` not
// 0 only for entries of that type.
OverlayCreateHook report_after_creation(int result, uint32_t type = 0);

}  // namespace zt
