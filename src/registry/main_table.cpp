// The main table: creation, removal of every registry object, mapping and
// the robust process-shared lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/log.hpp"
#include "common/mapping.hpp"
#include "common/unique_fd.hpp"
#include "registry/objects.hpp"
#include "registry/registry_internal.hpp"
#include "registry/repair.hpp"
#include "zanthe.h"

using namespace zanthe::registry;

namespace {

constexpr size_t kTableSize = sizeof(overlay_table);

// Sets up the robust, process-shared mutex in the table's lock bytes.
bool init_table_mutex(overlay_table *table) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        ZLOG_ERR("Mutex error in overlay table\n");
        return false;
    }
    if (pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0 ||
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) != 0) {
        pthread_mutexattr_destroy(&attributes);
        return false;
    }
    const int init_result = pthread_mutex_init(&table->lock.mutex, &attributes);
    const int destroy_result = pthread_mutexattr_destroy(&attributes);
    return init_result == 0 && destroy_result == 0;
}

// The lock came from a process that died holding it (EOWNERDEAD): this
// thread holds it now.  Marked consistent, the dead owner's half-done work is
// repaired before anyone reads the table.  When it cannot be made consistent
// it is released at once, unrepaired: the threads library then reports it
// unrecoverable to every locker, where a hold kept here would make them all
// wait for ever.  The result of marking it consistent.
int take_over_from_dead_owner(overlay_table *table) {
    const int recovered = pthread_mutex_consistent(&table->lock.mutex);
    if (recovered != 0) {
        pthread_mutex_unlock(&table->lock.mutex);
        return recovered;
    }
    repair_after_owner_death(table);
    return 0;
}

}  // namespace

extern "C" {

int _remove_all_tables(void) {
    const ObjectList objects;
    if (objects.result() == GLOB_NOMATCH) {
        return 0;
    }
    if (objects.result() != 0) {
        ZLOG_ERR("Error when searching for old overlay table\n");
        if (objects.result() == GLOB_ABORTED) {
            ZLOG_ERR("glob: Filesystem problem\n");
        } else if (objects.result() == GLOB_NOSPACE) {
            ZLOG_ERR("glob: no dynamic memory\n");
        }
        return OVERLAY_ERR_GENERAL;
    }
    // Stream tables and any other object named "ovl_" go too.
    for (size_t i = 0; i < objects.size(); ++i) {
        const RegistryObject object = objects[i];
        if (!object.main_table) {
            shm_unlink(object.name);
        } else if (shm_unlink(kTableName) != 0) {
            ZLOG_ERR("could not remove main overlay table file (%s). %s\n", kTableName,
                     std::strerror(errno));
        }
    }
    return 0;
}

int overlay_table_init(void) {
    _remove_all_tables();

    zanthe::UniqueFd fd(shm_open(kTableName, O_RDWR | O_CREAT, 0600));
    if (!fd.valid()) {
        ZLOG_ERR("error initialising the table: %s\n\n", std::strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }
    CreatedObject created(kTableName);
    if (ftruncate(fd.get(), static_cast<off_t>(kTableSize)) != 0) {
        ZLOG_ERR("error initialising the table: %s\n\n", std::strerror(errno));
        created.keep();  // the empty object stays until the next removal
        return OVERLAY_ERR_GENERAL;
    }
    zanthe::Mapping mapping(
        mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), kTableSize);
    if (!mapping.valid()) {
        return OVERLAY_ERR_GENERAL;
    }
    auto *table = static_cast<overlay_table *>(mapping.get());
    if (!init_table_mutex(table) || pthread_mutex_lock(&table->lock.mutex) != 0) {
        return OVERLAY_ERR_GENERAL;
    }
    std::memset(table->source_handles, 0xFF,
                sizeof(table->source_handles) + sizeof(table->channel_handles));
    table->table_version = 0;
    pthread_mutex_unlock(&table->lock.mutex);
    mapping.reset();

    // Opened to everyone only now that it is complete; through the
    // descriptor, so the file-creation mask cannot reduce the mode.
    if (fchmod(fd.get(), 0666) != 0) {
        return OVERLAY_ERR_GENERAL;
    }
    created.keep();
    return 0;
}

int overlay_table_deinit(void) {
    return _remove_all_tables();
}

int overlay_table_exists(void) {
    const zanthe::UniqueFd fd(shm_open(kTableName, O_RDWR, 0));
    return fd.valid() ? 1 : 0;
}

overlay_table *overlay_table_map(void) {
    auto *const failed = static_cast<overlay_table *>(MAP_FAILED);
    zanthe::UniqueFd fd(shm_open(kTableName, O_RDWR, 0));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            ZLOG_WARN("Could not open shared mem for overlay table. %s\n", std::strerror(errno));
        }
        return failed;
    }
    // An object shorter than the table (left empty by a failed creation, or
    // truncated by another process) would fault on first access.
    struct stat status {};
    void *address = MAP_FAILED;
    int map_error = EINVAL;
    if (fstat(fd.get(), &status) != 0) {
        map_error = errno;
    } else if (status.st_size >= static_cast<off_t>(kTableSize)) {
        address = mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        map_error = errno;
    }
    if (fd.close() != 0) {
        ZLOG_WARN("Could not close shared mem fd. %s\n", std::strerror(errno));
    }
    if (address == MAP_FAILED) {
        ZLOG_ERR("Could not map main overlay table. %s\n", std::strerror(map_error));
        return failed;
    }
    return static_cast<overlay_table *>(address);
}

int overlay_table_unmap(overlay_table *table) {
    if (!is_mapped(table)) {
        return OVERLAY_ERR_GENERAL;
    }
    return munmap(table, kTableSize);
}

int overlay_table_lock(overlay_table *table) {
    if (!is_mapped(table)) {
        ZLOG_ERR("Table mutex internal error: %s\n", std::strerror(EINVAL));
        return EINVAL;
    }
    const int result = pthread_mutex_lock(&table->lock.mutex);
    if (result == 0) {
        return 0;
    }
    if (result == EOWNERDEAD) {
        const int recovered = take_over_from_dead_owner(table);
        if (recovered != 0) {
            ZLOG_ERR("Table owner died while mutex locked, could not recover.\n");
        }
        return recovered;
    }
    ZLOG_ERR("Table mutex internal error: %s\n", std::strerror(result));
    return result;
}

int overlay_table_try_lock(overlay_table *table) {
    if (!is_mapped(table)) {
        return EINVAL;
    }
    const int result = pthread_mutex_trylock(&table->lock.mutex);
    if (result == EOWNERDEAD) {
        // Still reported, but the lock handed over is consistent and the
        // table repaired: the caller's ordinary unlock frees it for everyone.
        const int recovered = take_over_from_dead_owner(table);
        if (recovered != 0) {
            return recovered;
        }
    }
    return result;
}

int overlay_table_unlock(overlay_table *table) {
    if (!is_mapped(table)) {
        return EINVAL;
    }
    return pthread_mutex_unlock(&table->lock.mutex);
}

}  // extern "C"
