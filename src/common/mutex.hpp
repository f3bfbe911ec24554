// The library's one lock of a process's own memory, annotated for clang's
// thread-safety analysis (-Wthread-safety; the "tsa" stage of the test
// script builds the library so, with warnings as errors): data marked
// GUARDED_BY(lock) is touched only with that lock held, and a function
// marked REQUIRES(lock) is called only so.  Other compilers see the
// annotations as nothing.
//
// Kinds of shared state and their one idiom each:
// - per-process data several threads change: a Mutex, held through a
//   MutexLock, with the data annotated;
// - data initialised once and read-only afterwards: a function-local
//   static (the compiler makes its initialisation thread-safe);
// - the registry's records: its robust, process-shared lock, which lives
//   in the shared table itself.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZANTHE_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define ZANTHE_THREAD_ANNOTATION(attribute)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) ZANTHE_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY ZANTHE_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only with the lock held.
#define GUARDED_BY(lock) ZANTHE_THREAD_ANNOTATION(guarded_by(lock))
// A function called only with the locks held.
#define REQUIRES(...) ZANTHE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes, or gives up, the locks.
#define ACQUIRE(...) ZANTHE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZANTHE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called only without the locks (it takes them itself).
#define EXCLUDES(...) ZANTHE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace zanthe {

// A non-recursive mutex.  Constant-initialised, so a lock at namespace
// scope is ready before any code of the library runs.
class CAPABILITY("mutex") Mutex {
  public:
    constexpr Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds `mutex` from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;
    ~MutexLock() RELEASE() { mutex_.unlock(); }

  private:
    Mutex &mutex_;
};

}  // namespace zanthe
