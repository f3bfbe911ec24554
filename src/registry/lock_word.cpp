// The table lock's bytes checked before the threads library sees them (see
// lock_word.hpp).  The layout read here is the threads library's own mutex
// on this platform (glibc, 64-bit): the lock word holds the owner's thread id
// in its low 30 bits, with a bit for "owner died" and one for "waiters".
#include "registry/lock_word.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.hpp"

namespace zanthe::registry {

namespace {

static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0 &&
                  offsetof(pthread_mutex_t, __data.__kind) == 16,
              "the lock word and the kind word where the threads library keeps them");

constexpr int kWaiters = static_cast<int>(0x80000000u);
constexpr int kOwnerDied = 0x40000000;
constexpr int kTidMask = 0x3fffffff;

// The kind a mutex made with the table's attributes has, read from one.
int table_kind() {
    static const int kind = [] {
        pthread_mutex_t model;
        pthread_mutexattr_t attributes;
        int found = -1;
        if (pthread_mutexattr_init(&attributes) == 0) {
            if (pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                pthread_mutex_init(&model, &attributes) == 0) {
                found = model.__data.__kind;
                pthread_mutex_destroy(&model);
            }
            pthread_mutexattr_destroy(&attributes);
        }
        return found;
    }();
    return kind;
}

// Words other processes may write at any time: read as atomic words.
__attribute__((no_sanitize("thread"))) int load_word(const int *word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

bool exists(const char *path) {
    struct stat status {};
    return stat(path, &status) == 0 || errno != ENOENT;
}

// Whether "/proc" shows this process's own threads: only then does a missing
// entry mean a missing thread (no "/proc" mounted, or one of another pid
// namespace, says nothing).
bool proc_shows_us() {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(getpid()));
    return exists(path);
}

// Whether the mappings listed in `path` (a "/proc/.../maps") hold the main
// table's object.  1: they do, 0: they do not, -1: cannot tell.
int maps_hold_table(const char *path) {
    const zanthe::UniqueFd maps(::open(path, O_RDONLY | O_CLOEXEC));
    if (!maps.valid()) {
        return errno == ENOENT || errno == ESRCH ? 0 : -1;
    }
    static constexpr char kObject[] = "/dev/shm/ovl_table";
    constexpr size_t kKeep = sizeof kObject - 1;
    char text[4096 + kKeep + 1];
    size_t kept = 0;
    // A process with a few thousand mappings is read whole; beyond a bound
    // it is taken as holding the table.
    for (int chunk = 0; chunk < 1024; ++chunk) {
        const ssize_t got = read(maps.get(), text + kept, sizeof text - 1 - kept);
        if (got < 0) {
            return errno == ESRCH ? 0 : -1;
        }
        if (got == 0) {
            return 0;
        }
        const size_t length = kept + static_cast<size_t>(got);
        text[length] = '\0';
        for (size_t at = 0; at + kKeep <= length; ++at) {
            if (std::memcmp(text + at, kObject, kKeep) == 0) {
                return 1;
            }
        }
        kept = length < kKeep ? length : kKeep;
        std::memmove(text, text + length - kept, kept);
    }
    return -1;
}

// Whether thread `tid` cannot be the lock's holder.
bool owner_gone(int tid, bool thorough) {
    if (!proc_shows_us()) {
        return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d", tid);
    if (!exists(path)) {
        return true;
    }
    if (!thorough) {
        return false;
    }
    // A live thread holds the lock only from a process that maps the table,
    // as this one does (a table in memory of another sort is left alone).
    std::snprintf(path, sizeof path, "/proc/%d/maps", tid);
    return maps_hold_table("/proc/self/maps") == 1 && maps_hold_table(path) == 0;
}

}  // namespace

bool lock_kind_is_ours(const pthread_mutex_t *mutex) {
    const int expected = table_kind();
    return expected >= 0 && load_word(&mutex->__data.__kind) == expected;
}

__attribute__((no_sanitize("thread"))) bool mark_vanished_owner_dead(pthread_mutex_t *mutex,
                                                                     bool thorough) {
    int *word = &mutex->__data.__lock;
    int seen = load_word(word);
    const int tid = seen & kTidMask;
    if (tid == 0 || (seen & kOwnerDied) != 0 || !owner_gone(tid, thorough)) {
        return false;
    }
    // What the kernel writes when a robust lock's holder dies.  A word that
    // changed meanwhile (the owner let go) is left alone.
    return __atomic_compare_exchange_n(word, &seen, (seen & kWaiters) | kOwnerDied, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace zanthe::registry
