// The main table under its lock: whole entries are peeked, created, replaced
// and destroyed through this view only while the lock is held.  The view
// locks a table however it was mapped: for one call (TableMapping) or for a
// long time (the encoder keeps its mapping for the life of a stream context).
#pragma once

#include <cstdint>
#include <optional>

#include "common/mapping_guard.hpp"
#include "registry/table_mapping.hpp"
#include "zanthe.h"

namespace zanthe::registry {

// Touches the pages of the slot of `handle` (and the page of the versions
// and handle arrays) in this process's mapping and returns `table`.  A call
// maps the table afresh, so its first access to each page faults, several
// microseconds each: taken before the lock, no other process waits for them.
overlay_table *fault_in_slot(overlay_table *table, int32_t handle);

class LockedTable {
  public:
    // Takes the lock of `table` (a lock left by a dead process is recovered).
    explicit LockedTable(overlay_table *table)
        : table_(table), result_(overlay_table_lock(table)) {}
    explicit LockedTable(const TableMapping &mapping) : LockedTable(mapping.get()) {}
    // For a call about one overlay: its slot's pages are faulted in first.
    LockedTable(overlay_table *table, int32_t handle)
        : table_(fault_in_slot(table, handle)), result_(overlay_table_lock(table)) {}
    LockedTable(const TableMapping &mapping, int32_t handle) : LockedTable(mapping.get(), handle) {}
    LockedTable(const LockedTable &) = delete;
    LockedTable &operator=(const LockedTable &) = delete;
    ~LockedTable() { unlock(); }

    // Whether the lock is held; without it no table work may be done.  A
    // table cut short under the mapping (see common/mapping_guard.hpp) is
    // held no more: its lock and entries are gone.
    bool locked() const { return held() && !zanthe::guard::lost(table_); }
    // overlay_table_lock's result.
    int lock_result() const { return result_; }
    overlay_table *table() const { return table_; }
    void unlock() {
        if (held()) {
            overlay_table_unlock(table_);
            released_ = true;
        }
    }

    // Copies the entry of `handle` out: 0, -6 for a handle not in use, -2
    // (and -1 when the lock is not held).
    int peek(int32_t handle, overlay_entry &out) const {
        return locked() ? checked(overlay_table_peek(table_, handle, &out)) : OVERLAY_ERR_GENERAL;
    }
    // The slot of a handle in use, read in place; null otherwise.
    const overlay_table_slot *slot(int32_t handle) const {
        const overlay_table_slot *found =
            locked() ? overlay_table_get_entry(table_, handle) : nullptr;
        return found != nullptr && found->in_use == 1 ? found : nullptr;
    }
    // Stores a new entry: its handle, or a negative result.
    int create(const overlay_entry &entry) {
        return locked() ? checked(overlay_table_create_overlay(table_, &entry))
                        : OVERLAY_ERR_GENERAL;
    }
    // Replaces the entry of `handle` (the old one goes to `previous`), with
    // the handle-array upkeep of a visibility change unless `in_place` is 1.
    int replace(int32_t handle, const overlay_entry &entry, overlay_entry &previous,
                uint32_t in_place) {
        return locked() ? checked(overlay_table_update_overlay(table_, handle, &entry, &previous,
                                                               in_place))
                        : OVERLAY_ERR_GENERAL;
    }
    int destroy(int32_t handle) {
        return locked() ? checked(overlay_table_destroy_overlay(table_, handle))
                        : OVERLAY_ERR_GENERAL;
    }

  private:
    bool held() const { return result_ == 0 && !released_; }
    // An operation that ran while the table was cut short worked on pages of
    // this process alone: it failed.
    int checked(int result) const {
        return zanthe::guard::lost(table_) ? OVERLAY_ERR_GENERAL : result;
    }

    overlay_table *table_;
    int result_;
    bool released_ = false;
};

// Copies one entry out, holding the lock only for the copy: the peek's
// result, or -1 when the lock cannot be taken.
inline int peek_locked(overlay_table *table, int32_t handle, overlay_entry &out) {
    const LockedTable locked(table, handle);
    return locked.peek(handle, out);
}

// Stores a new entry, holding the lock only for that: its handle, or a
// negative result (-1 when the lock cannot be taken).
inline int create_locked(overlay_table *table, const overlay_entry &entry) {
    LockedTable locked(table);
    return locked.create(entry);
}

// A call's own mapping of the main table, locked.  Nothing is locked when the
// table cannot be mapped.
class MappedLockedTable {
  public:
    MappedLockedTable() : mapping_(map_main_table()) {
        if (mapping_.valid()) {
            locked_.emplace(mapping_.get());
        }
    }
    // For a call about one overlay (see fault_in_slot).
    explicit MappedLockedTable(int32_t handle) : mapping_(map_main_table()) {
        if (mapping_.valid()) {
            locked_.emplace(mapping_.get(), handle);
        }
    }

    bool mapped() const { return mapping_.valid(); }
    bool locked() const { return locked_ && locked_->locked(); }
    // Only when mapped().
    LockedTable &table() { return *locked_; }
    const LockedTable &table() const { return *locked_; }

  private:
    TableMapping mapping_;
    std::optional<LockedTable> locked_;
};

}  // namespace zanthe::registry
