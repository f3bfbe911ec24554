// The buffer pool: the shared-memory objects of destroyed overlays are kept
// and handed to new overlays of a size they fit, as a driver serving buffers
// from reserved memory does, so a new overlay's buffers are pages that exist
// already.  A reused object reads as zeros, as a fresh one does: it is
// cleared before anything can read it (the buffer is handed out, mapped or
// read back).  Every function runs with the driver lock held.
#pragma once

#include <cstdint>

#include "state.hpp"

namespace camsim {

// Gives sub-buffer `sub` of buffer `buffer` of `o` (named by its generation)
// an object of `bytes`: a pooled one that fits, else a fresh one.  False
// when none could be made.
bool acquire_object(State &s, Overlay &o, uint32_t buffer, uint32_t sub, uint64_t bytes);

// Takes the object of a sub-buffer from its overlay: into the pool when no
// mapping or exported descriptor can still reach it, else unlinked.
void release_object(State &s, Overlay &o, uint32_t buffer, uint32_t sub);

// The object of a sub-buffer, or null.
BufferObject *object_of(State &s, const Overlay &o, uint32_t buffer, uint32_t sub);

// Clears the sub-buffer's object when it came from the pool written to and
// was not cleared since; false when it could not be.
bool clear_if_reused(State &s, const Overlay &o, uint32_t buffer, uint32_t sub);

// Clears (as clear_if_reused) and marks the sub-buffer's object as written
// to: it is handed out or mapped for writing.
bool hand_out(State &s, const Overlay &o, uint32_t buffer, uint32_t sub);

// The same for object `index` named `name`, written to when `writing`.
bool open_object(State &s, uint32_t index, const char *name, bool writing);

// Unlinks every pooled object and restores the default bound and counters.
void reset_pool(State &s);

// Bounds the pool; objects beyond the new bound leave it, oldest first.
void set_pool_limits(State &s, uint32_t objects, uint64_t bytes);

}  // namespace camsim
