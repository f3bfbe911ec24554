// Scoped access to the main table: a call maps the table for its own
// duration and holds the lock only around its table work.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include "zanthe.h"

namespace zanthe {

// This process's mapping of the main table, unmapped on every path.
class TableMapping {
  public:
    TableMapping() : table_(overlay_table_map()) {}
    TableMapping(const TableMapping &) = delete;
    TableMapping &operator=(const TableMapping &) = delete;
    ~TableMapping() { reset(); }

    bool valid() const { return table_ != reinterpret_cast<overlay_table *>(MAP_FAILED); }
    overlay_table *get() const { return table_; }
    void reset() {
        if (valid()) {
            overlay_table_unmap(table_);
            table_ = reinterpret_cast<overlay_table *>(MAP_FAILED);
        }
    }

  private:
    overlay_table *table_;
};

// Touches the pages of the slot of `handle` (and the page of the versions
// and handle arrays) in this process's mapping and returns `table`.  A call
// maps the table afresh, so its first access to each page faults, several
// microseconds each: taken before the lock, no other process waits for them.
overlay_table *fault_in_slot(overlay_table *table, int32_t handle);

// The table lock, released when the scope ends (or earlier with unlock()).
class TableLock {
  public:
    explicit TableLock(overlay_table *table) : table_(table), result_(overlay_table_lock(table)) {}
    // For a call about one overlay: its slot's pages are faulted in first.
    TableLock(overlay_table *table, int32_t handle)
        : table_(fault_in_slot(table, handle)), result_(overlay_table_lock(table)) {}
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    ~TableLock() { unlock(); }

    // True when the caller holds the lock; otherwise no table work may be done.
    bool locked() const { return result_ == 0 && !released_; }
    int result() const { return result_; }
    void unlock() {
        if (locked()) {
            overlay_table_unlock(table_);
            released_ = true;
        }
    }

  private:
    overlay_table *table_;
    int result_;
    bool released_ = false;
};

}  // namespace zanthe

namespace zanthe {

// A mapping of one stream table, unmapped on every path.
class StreamTableMapping {
  public:
    explicit StreamTableMapping(int32_t stream) : table_(overlay_table_map_stream(stream)) {}
    explicit StreamTableMapping(const char *name) : table_(_map_stream_table_by_name(name)) {}
    StreamTableMapping(const StreamTableMapping &) = delete;
    StreamTableMapping &operator=(const StreamTableMapping &) = delete;
    ~StreamTableMapping() { reset(); }

    bool valid() const { return table_ != reinterpret_cast<overlay_stream_table *>(MAP_FAILED); }
    overlay_stream_table *get() const { return table_; }
    void reset() {
        if (valid()) {
            _unmap_stream_table(table_);
            table_ = reinterpret_cast<overlay_stream_table *>(MAP_FAILED);
        }
    }

  private:
    overlay_stream_table *table_;
};

}  // namespace zanthe
