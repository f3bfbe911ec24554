// Names, bounds and small helpers shared by the registry's files.
#pragma once

#include <glob.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "registry/handles.hpp"
#include "zanthe.h"

namespace zanthe::registry {

inline constexpr const char *kTableName = "/ovl_table";
inline constexpr const char *kTablePath = "/dev/shm/ovl_table";
// Every shared object of the registry: the main table and the stream tables.
inline constexpr const char *kObjectPattern = "/dev/shm/ovl_*";
// Length of "/dev/shm"; what follows is the shared-object name.
inline constexpr int kShmDirLength = 8;
inline constexpr int kWorkingPlaces = 24;

inline bool is_mapped(const void *address) {
    return address != nullptr && address != reinterpret_cast<const void *>(-1);
}

// Restores errno when the scope ends: logging must not change what a
// caller (or a later errno test) sees.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;
    ~ErrnoKeeper() { errno = saved_; }

  private:
    int saved_;
};

// A shared-memory object this call created, removed again unless kept (its
// name goes at once; descriptors and mappings of it stay valid until closed).
class CreatedObject {
  public:
    explicit CreatedObject(const char *name) : name_(name) {}
    CreatedObject(const CreatedObject &) = delete;
    CreatedObject &operator=(const CreatedObject &) = delete;
    ~CreatedObject() {
        if (!kept_) {
            ::shm_unlink(name_);
        }
    }
    void keep() { kept_ = true; }

  private:
    const char *name_;
    bool kept_ = false;
};

// The listing of the registry's shared objects, released on every path.
class ObjectList {
  public:
    ObjectList() : result_(::glob(kObjectPattern, 0, nullptr, &list_)) {}
    ObjectList(const ObjectList &) = delete;
    ObjectList &operator=(const ObjectList &) = delete;
    ~ObjectList() { ::globfree(&list_); }

    int result() const { return result_; }
    size_t size() const { return result_ == 0 ? list_.gl_pathc : 0; }
    const char *operator[](size_t i) const { return list_.gl_pathv[i]; }

  private:
    glob_t list_{};
    int result_;
};

}  // namespace zanthe::registry
