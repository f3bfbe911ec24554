// Stream tables: one small shared object per stream listing the overlays
// shown in that stream.  No lock is taken here; their contents are changed
// only by holders of the main table lock.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "common/log.hpp"
#include "common/mapping_guard.hpp"
#include "common/unique_fd.hpp"
#include "registry/objects.hpp"
#include "registry/registry_internal.hpp"
#include "zanthe.h"

using namespace zanthe::registry;

namespace {

constexpr size_t kStreamTableSize = sizeof(overlay_stream_table);

constexpr size_t kLongestName = NAME_MAX + 1;

// A stream table found shorter than 16 bytes (left empty by a failed
// creation, or cut by another process) grows with zero bytes; zero places
// would name slot 0, so the places it never held become empty ones.
void mark_grown_places_empty(overlay_stream_table *table, off_t old_size) {
    constexpr off_t kFirstPlace = offsetof(overlay_stream_table, handles);
    for (off_t place = old_size > kFirstPlace ? old_size : kFirstPlace;
         place < static_cast<off_t>(kStreamTableSize); ++place) {
        table->handles[place - kFirstPlace] = -1;
    }
}

overlay_stream_table *failed_stream_table() {
    return static_cast<overlay_stream_table *>(MAP_FAILED);
}

}  // namespace

extern "C" {

int overlay_table_create_stream(int32_t stream) {
    const StreamTableName name(stream);
    zanthe::UniqueFd fd(shm_open(name.text, O_RDWR | O_CREAT | O_EXCL, 0666));
    if (!fd.valid()) {
        ZLOG_ERR("error initialising the stream table: %s\n\n", std::strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }
    CreatedObject created(name.text);
    if (ftruncate(fd.get(), kStreamTableSize) != 0) {
        ZLOG_ERR("error initialising the stream table: %s\n\n", std::strerror(errno));
        created.keep();  // mapping makes up the size later
        return OVERLAY_ERR_GENERAL;
    }
    // Guarded as every other mapping of it: anyone may cut it at once.
    void *address =
        mmap(nullptr, kStreamTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) {
        return OVERLAY_ERR_GENERAL;
    }
    zanthe::guard::guard(address, kStreamTableSize, name.text);
    StreamTableMapping mapping(static_cast<overlay_stream_table *>(address));
    overlay_stream_table *table = mapping.get();
    table->populated = 0;
    table->stream_version = 0;
    std::memset(table->handles, 0xFF, sizeof(table->handles));
    mapping.reset();
    // Clients of every user show overlays in it, as in the main table: the
    // mode is set through the descriptor, so the file-creation mask cannot
    // reduce it.
    if (fchmod(fd.get(), 0666) != 0) {
        ZLOG_ERR("error initialising the stream table: %s\n\n", std::strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }
    created.keep();
    return 0;
}

int overlay_table_remove_stream(int32_t stream) {
    const StreamTableName name(stream);
    if (shm_unlink(name.text) == 0) {
        return 0;
    }
    return errno == ENOENT ? OVERLAY_ERR_NO_STREAM : OVERLAY_ERR_GENERAL;
}

overlay_stream_table *_map_stream_table_by_name(const char *name) {
    if (name == nullptr) {
        return failed_stream_table();
    }
    // A shared-object name is "/" and at most NAME_MAX bytes: never read
    // further than that for the terminating zero.
    if (strnlen(name, kLongestName + 1) > kLongestName) {
        errno = ENAMETOOLONG;
        return failed_stream_table();
    }
    zanthe::UniqueFd fd(shm_open(name, O_RDWR, 0));
    if (!fd.valid()) {
        return failed_stream_table();
    }
    // An object larger than a stream table is something else (the main
    // table, say): cutting it to size would fault every process mapping it.
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        return failed_stream_table();
    }
    if (status.st_size > static_cast<off_t>(kStreamTableSize)) {
        errno = EINVAL;
        return failed_stream_table();
    }
    // Every time: a stream table shorter than 16 bytes would fault on access.
    if (ftruncate(fd.get(), kStreamTableSize) != 0) {
        ZLOG_ERR("error ensuring the table size: %s\n\n", std::strerror(errno));
        return failed_stream_table();
    }
    void *address =
        mmap(nullptr, kStreamTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    const zanthe::registry::ErrnoKeeper keep;
    if (address != MAP_FAILED) {
        zanthe::guard::guard(address, kStreamTableSize, name);
        mark_grown_places_empty(static_cast<overlay_stream_table *>(address), status.st_size);
    }
    fd.reset();
    return static_cast<overlay_stream_table *>(address);
}

overlay_stream_table *overlay_table_map_stream(int32_t stream) {
    const StreamTableName name(stream);
    return _map_stream_table_by_name(name.text);
}

int _unmap_stream_table(overlay_stream_table *stream_table) {
    if (!is_mapped(stream_table)) {
        return OVERLAY_ERR_GENERAL;
    }
    return zanthe::guard::unmap(stream_table, kStreamTableSize);
}

int overlay_table_unmap_stream(overlay_stream_table *stream_table) {
    return _unmap_stream_table(stream_table);
}

int overlay_table_get_stream_table_version(int32_t stream, uint32_t *version) {
    if (version == nullptr) {
        return OVERLAY_ERR_INVALID_ARG;
    }
    overlay_stream_table *table = overlay_table_map_stream(stream);
    if (table == failed_stream_table()) {
        return errno == ENOENT ? OVERLAY_ERR_NO_STREAM : OVERLAY_ERR_GENERAL;
    }
    *version = __atomic_load_n(&table->stream_version, __ATOMIC_RELAXED);
    _unmap_stream_table(table);
    return 0;
}

}  // extern "C"
