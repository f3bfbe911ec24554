// The main table: creation, removal of every registry object, mapping and
// the robust process-shared lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/log.hpp"
#include "common/mapping.hpp"
#include "common/mapping_guard.hpp"
#include "common/unique_fd.hpp"
#include "registry/lock_word.hpp"
#include "registry/objects.hpp"
#include "registry/registry_internal.hpp"
#include "registry/repair.hpp"
#include "zanthe.h"

#if defined(__SANITIZE_THREAD__)
#define ZANTHE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZANTHE_THREAD_SANITIZER 1
#endif
#endif
#ifdef ZANTHE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

using namespace zanthe::registry;

namespace {

constexpr size_t kTableSize = sizeof(overlay_table);
constexpr size_t kLockOffset = offsetof(overlay_table, lock);
// The size of a table being made: everything up to the end of its mutex.
constexpr size_t kMakingSize = kLockOffset + sizeof(pthread_mutex_t);
static_assert(kMakingSize < kTableSize, "a table being made is too short to map");

// ThreadSanitizer follows a lock taken over from a dead owner through
// pthread_mutex_lock and trylock, not through the timed wait: it is told.
void tell_sanitizer_taken(pthread_mutex_t *mutex) {
#ifdef ZANTHE_THREAD_SANITIZER
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
#else
    (void)mutex;
#endif
}

// How long a waiter for the lock sleeps before it looks whether the table
// is still there.
constexpr long kLockLookNanos = 200L * 1000 * 1000;

// The lock word read without the threads library: a page cut away from the
// table faults here, where the guard takes it.
__attribute__((no_sanitize("thread"))) void touch_lock(const overlay_table *table) {
    (void)*reinterpret_cast<const volatile unsigned char *>(&table->lock);
}

// Waits for the lock.  A holder whose table was cut short under it unlocks
// a copy of the lock on pages of its own and wakes nobody, so a waiter looks
// at the lock word every 200 ms: when the table went, it stops waiting.  A
// lock word naming a holder that is gone is marked as a dead owner's, first
// by the holder's thread id alone, after each timed-out wait also by its
// mappings.  The threads library's result, or ETIMEDOUT for a table cut
// short.
int wait_for_lock(overlay_table *table) {
    mark_vanished_owner_dead(&table->lock.mutex, false);
    for (;;) {
        // The coarse clock (a tick behind at most) costs a fraction of the
        // precise one, and every take of the lock reads it.
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME_COARSE, &deadline);
        deadline.tv_nsec += kLockLookNanos;
        if (deadline.tv_nsec >= 1000L * 1000 * 1000) {
            deadline.tv_nsec -= 1000L * 1000 * 1000;
            ++deadline.tv_sec;
        }
        const int result = pthread_mutex_timedlock(&table->lock.mutex, &deadline);
        if (result == EOWNERDEAD) {
            tell_sanitizer_taken(&table->lock.mutex);
        }
        if (result != ETIMEDOUT) {
            return result;
        }
        touch_lock(table);
        if (zanthe::guard::lost(table)) {
            return result;
        }
        mark_vanished_owner_dead(&table->lock.mutex, true);
    }
}

// A lock whose bytes are not the mutex the table made (written over by
// some process) is not handed to the threads library: it fails as a table
// cut short does.  Logged; false when it is not ours.
bool lock_usable(overlay_table *table) {
    touch_lock(table);
    if (zanthe::guard::lost(table) || lock_kind_is_ours(&table->lock.mutex)) {
        return true;  // a cut table is told by the lock calls themselves
    }
    ZLOG_ERR("Table mutex internal error: %s\n", std::strerror(EINVAL));
    return false;
}

// Sets up the robust, process-shared mutex in the table's lock bytes.
bool init_table_mutex(overlay_table *table) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        ZLOG_ERR("Mutex error in overlay table\n");
        return false;
    }
    // Process-shared because the mutex is locked through mappings in different processes; robust
    // so that a waiter gets EOWNERDEAD instead of blocking forever when the holder dies.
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

namespace zanthe::registry {

void mark_main_table_removed() {
    const ErrnoKeeper keep_errno;
    const zanthe::UniqueFd fd(shm_open(kTableName, O_RDWR, 0));
    struct stat status {};
    if (!fd.valid() || fstat(fd.get(), &status) != 0 ||
        status.st_size < static_cast<off_t>(offsetof(overlay_table, slots))) {
        return;
    }
    // The header's page alone: the rest of the table is not touched.  Guarded
    // as every mapping of the table is: a cut of the object meanwhile must
    // not end the process.
    const size_t length = offsetof(overlay_table, slots);
    const zanthe::guard::GuardedMapping header(
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), length, kTableName);
    if (header.valid()) {
        auto *table = static_cast<overlay_table *>(header.get());
        std::atomic_ref<uint8_t>(table->reserved[0]).store(kRemovedMark, std::memory_order_release);
    }
}

}  // namespace zanthe::registry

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
    // Contexts that keep the table mapped see the mark at their next frame
    // and follow the registry made next.
    mark_main_table_removed();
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
    // Short of its last bytes until its lock and arrays are made: a process
    // that opens the name meanwhile (the mode keeps out other users only)
    // finds it too short to map, and never takes a lock not made yet.
    if (ftruncate(fd.get(), static_cast<off_t>(kMakingSize)) != 0) {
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
    if (ftruncate(fd.get(), static_cast<off_t>(kTableSize)) != 0) {
        ZLOG_ERR("error initialising the table: %s\n\n", std::strerror(errno));
        return OVERLAY_ERR_GENERAL;
    }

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

// Tests only that the name can be opened, not the object's size, so 1 does not promise that
// overlay_table_map will succeed.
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
    // A cut made from now on costs this mapping its contents, not the
    // process its life.
    zanthe::guard::guard(address, kTableSize, kTableName, kLockOffset);
    return static_cast<overlay_table *>(address);
}

int overlay_table_unmap(overlay_table *table) {
    if (!is_mapped(table)) {
        return OVERLAY_ERR_GENERAL;
    }
    return zanthe::guard::unmap(table, kTableSize);
}

int overlay_table_lock(overlay_table *table) {
    if (!is_mapped(table)) {
        ZLOG_ERR("Table mutex internal error: %s\n", std::strerror(EINVAL));
        return EINVAL;
    }
    if (!lock_usable(table)) {
        return EINVAL;
    }
    zanthe::guard::lock_taking();
    int result = wait_for_lock(table);
    if (result == EOWNERDEAD) {
        result = take_over_from_dead_owner(table);
        if (result != 0) {
            ZLOG_ERR("Table owner died while mutex locked, could not recover.\n");
        }
    } else if (result != 0 && result != ETIMEDOUT) {
        ZLOG_ERR("Table mutex internal error: %s\n", std::strerror(result));
    }
    // A table cut short holds no lock any more (the loss is logged once):
    // what was taken is a copy on this process's own pages.
    if (result == 0 && zanthe::guard::lost(table)) {
        pthread_mutex_unlock(&table->lock.mutex);
        result = ETIMEDOUT;
    }
    if (result != 0) {
        zanthe::guard::lock_dropped();
    }
    return result == ETIMEDOUT ? EINVAL : result;
}

int overlay_table_try_lock(overlay_table *table) {
    if (!is_mapped(table)) {
        return EINVAL;
    }
    if (!lock_usable(table)) {
        return EINVAL;
    }
    zanthe::guard::lock_taking();
    int result = pthread_mutex_trylock(&table->lock.mutex);
    // Held by a thread that is gone: a dead owner's lock.
    if (result == EBUSY && mark_vanished_owner_dead(&table->lock.mutex, true)) {
        result = pthread_mutex_trylock(&table->lock.mutex);
    }
    if (result == EOWNERDEAD) {
        // Still reported, but the lock handed over is consistent and the
        // table repaired: the caller's ordinary unlock frees it for everyone.
        const int recovered = take_over_from_dead_owner(table);
        if (recovered != 0) {
            result = recovered;
        }
    }
    const bool taken = result == 0 || result == EOWNERDEAD;
    if (taken && zanthe::guard::lost(table)) {
        pthread_mutex_unlock(&table->lock.mutex);
        result = EINVAL;
    } else if (taken) {
        return result;
    }
    zanthe::guard::lock_dropped();
    return result;
}

int overlay_table_unlock(overlay_table *table) {
    if (!is_mapped(table)) {
        return EINVAL;
    }
    touch_lock(table);
    const int result = zanthe::guard::lost(table) || lock_kind_is_ours(&table->lock.mutex)
                           ? pthread_mutex_unlock(&table->lock.mutex)
                           : EINVAL;
    zanthe::guard::lock_dropped();
    return result;
}

}  // extern "C"
