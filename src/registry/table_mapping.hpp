// This process's mappings of the registry's shared objects, each held by the
// one mapping owner and unmapped on every path through the registry's own
// unmapping (which also ends the mapping's guard, see
// common/mapping_guard.hpp).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include "zanthe.h"

namespace zanthe::registry {

// A mapping of one table of type T, released with Unmap.
template <typename T, int (*Unmap)(T *)>
class MappedTable {
  public:
    MappedTable() = default;
    // Takes `address` as the mapping call returned it: MAP_FAILED (and
    // null) own nothing.
    explicit MappedTable(T *address) : address_(address) {}
    MappedTable(const MappedTable &) = delete;
    MappedTable &operator=(const MappedTable &) = delete;
    MappedTable(MappedTable &&other) noexcept : address_(other.release()) {}
    MappedTable &operator=(MappedTable &&other) noexcept {
        if (this != &other) {
            reset();
            address_ = other.release();
        }
        return *this;
    }
    ~MappedTable() { reset(); }

    bool valid() const { return address_ != failed() && address_ != nullptr; }
    // The table, or MAP_FAILED (as a T *) when nothing is mapped.
    T *get() const { return address_; }
    T *operator->() const { return get(); }
    T *release() { return std::exchange(address_, failed()); }
    void reset() {
        if (valid()) {
            Unmap(address_);
        }
        address_ = failed();
    }

  private:
    static T *failed() { return static_cast<T *>(MAP_FAILED); }
    T *address_ = failed();
};

using TableMapping = MappedTable<overlay_table, overlay_table_unmap>;
using StreamTableMapping = MappedTable<overlay_stream_table, _unmap_stream_table>;

// The main table, for the duration of a call (invalid when there is none;
// overlay_table_map says why).
inline TableMapping map_main_table() {
    return TableMapping(overlay_table_map());
}

inline StreamTableMapping map_stream_table(int32_t stream) {
    return StreamTableMapping(overlay_table_map_stream(stream));
}

inline StreamTableMapping map_stream_table(const char *name) {
    return StreamTableMapping(_map_stream_table_by_name(name));
}

}  // namespace zanthe::registry
