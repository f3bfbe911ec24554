// A private copy of the registry: the main table and every stream table,
// taken in one hold of the table lock.  The tool formats only the copy, so
// the lock is never held longer than the copying itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zanthe.h"

namespace zanthectl {

// What the lock looked like when the tool first tried it.
struct LockState {
    bool held = false;        // another thread held it
    bool owner_died = false;  // its holder had died; the copy recovered it
    pid_t thread = 0;         // holder's thread id, 0 when it cannot be told
    pid_t process = 0;        // holder's process id, 0 when it no longer runs
    std::string name;         // holder's program name, when it runs
};

struct StreamCopy {
    int32_t stream = 0;
    overlay_stream_table table{};
};

enum class CopyResult { kDone, kNoTable, kNotMapped, kLockTimeout, kLockError };

class TableCopy {
  public:
    // Copies the registry, waiting for the lock up to `wait_ms` milliseconds.
    CopyResult take(int wait_ms = 2000);

    const overlay_table &table() const { return *table_; }
    const std::vector<StreamCopy> &streams() const { return streams_; }
    const LockState &lock() const { return lock_; }

    // Slot of `handle` (1..100), or null when that slot is not in use.
    const overlay_table_slot *slot(int32_t handle) const;

  private:
    std::unique_ptr<overlay_table> table_;
    std::vector<StreamCopy> streams_;
    LockState lock_;
};

// Whether a handle-array place names a slot (anything else counts as empty).
inline bool names_slot(int8_t place) {
    return place >= 0 && place < OVERLAY_MAX_HANDLES;
}

// Places of an 8-place handle array that name a slot.
int filled_places(const int8_t *places);

}  // namespace zanthectl
