// The registry's shared objects: the main table and one stream table per
// stream, their names, and the one listing of them under "/dev/shm".
#pragma once

#include <glob.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "registry/table_mapping.hpp"
#include "zanthe.h"

namespace zanthe::registry {

inline constexpr const char *kTableName = "/ovl_table";
inline constexpr const char *kTablePath = "/dev/shm/ovl_table";
// Every shared object of the registry: the main table and the stream tables.
inline constexpr const char *kObjectPattern = "/dev/shm/ovl_*";

// The shared-object name of the stream table of `stream`.
struct StreamTableName {
    char text[30];
    explicit StreamTableName(int32_t stream);
};

// One object as the listing found it.
struct RegistryObject {
    const char *path;  // "/dev/shm/ovl_..."
    const char *name;  // its shared-object name: the path without "/dev/shm"
    bool main_table;
    // The stream whose table it is: its name is exactly StreamTableName of
    // that number.  Anything else named "ovl_" is no stream table.
    std::optional<int32_t> stream;
};

// The listing of "/dev/shm/ovl_*" (plain pattern matching, in glob's
// order), released on every path.
class ObjectList {
  public:
    ObjectList() : result_(::glob(kObjectPattern, 0, nullptr, &list_)) {}
    ObjectList(const ObjectList &) = delete;
    ObjectList &operator=(const ObjectList &) = delete;
    ~ObjectList() { ::globfree(&list_); }

    // glob's result: 0, GLOB_NOMATCH, GLOB_ABORTED or GLOB_NOSPACE.
    int result() const { return result_; }
    size_t size() const { return result_ == 0 ? list_.gl_pathc : 0; }
    RegistryObject operator[](size_t i) const;

  private:
    glob_t list_{};
    int result_;
};

// Maps each stream table in the listing's order through
// _map_stream_table_by_name (which also makes up its size) and calls
// visit(stream, table) with it; objects that are no stream table, and tables
// that cannot be mapped, are passed over.  Stops after a visit that returns
// false.  The caller holds the main table lock.
template <typename Visit>
void for_each_stream_table(Visit &&visit) {
    const ObjectList objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        const RegistryObject object = objects[i];
        if (!object.stream) {
            continue;
        }
        const StreamTableMapping stream_table = map_stream_table(object.name);
        if (stream_table.valid() && !visit(*object.stream, *stream_table.get())) {
            return;
        }
    }
}

}  // namespace zanthe::registry
