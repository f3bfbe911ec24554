// The SIGBUS guard of the registry's shared mappings (see mapping_guard.hpp).
//
// The handler may run on any thread at any instruction, so it only reads
// lock-free atomics and makes system calls: the ranges are a fixed table
// of atomic words, published with a release store of their start, and the
// replacement is one mmap system call made directly (no interceptor of a
// sanitizer or of the program runs inside the handler).
#include "common/mapping_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/log.hpp"

namespace zanthe::guard {

namespace {

enum State : int { kMapped = 0, kLost = 1, kUnrecoverable = 2 };

// A range's start is 0 while the place is free and kReserved while its
// fields are being written.
constexpr uintptr_t kReserved = 1;
constexpr size_t kRanges = 256;

struct Range {
    std::atomic<uintptr_t> begin;
    std::atomic<size_t> length;
    std::atomic<size_t> lock_offset;
    std::atomic<int> state;
    std::atomic<bool> pinned;    // lost while a lock was held or awaited
    std::atomic<bool> reported;  // the loss was logged
    char name[32];               // written before begin is published
};

Range ranges[kRanges];
// Ranges ever lost in this process: while 0, lost() has nothing to look for.
std::atomic<uint32_t> losses{0};
// Threads of this process between lock_taking() and lock_dropped().
std::atomic<int> holds{0};

struct sigaction previous_action;

void *replace_with_zeros(uintptr_t begin, size_t length) {
    const auto address = reinterpret_cast<void *>(begin);
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
#ifdef SYS_mmap
    const long mapped = syscall(SYS_mmap, address, length, PROT_READ | PROT_WRITE, kFlags, -1, 0);
#else
    const long mapped = syscall(SYS_mmap2, address, length, PROT_READ | PROT_WRITE, kFlags, -1, 0);
#endif
    return reinterpret_cast<void *>(mapped);
}

// True when `at` lies in a guarded range, which now holds (or, replaced by
// another thread at this moment, soon holds) private zero pages: the access
// that faulted is then made again.
bool take_fault(const void *at) {
    const auto address = reinterpret_cast<uintptr_t>(at);
    for (Range &range : ranges) {
        const uintptr_t begin = range.begin.load(std::memory_order_acquire);
        if (begin <= kReserved || address < begin ||
            address - begin >= range.length.load(std::memory_order_relaxed)) {
            continue;
        }
        int expected = kMapped;
        if (!range.state.compare_exchange_strong(expected, kLost)) {
            return expected == kLost;
        }
        if (range.lock_offset.load(std::memory_order_relaxed) != kNoLock &&
            holds.load(std::memory_order_acquire) > 0) {
            range.pinned.store(true, std::memory_order_relaxed);
        }
        if (replace_with_zeros(begin, range.length.load(std::memory_order_relaxed)) == MAP_FAILED) {
            range.state.store(kUnrecoverable);
            return false;
        }
        losses.fetch_add(1, std::memory_order_release);
        return true;
    }
    return false;
}

// A SIGBUS that is not the guard's goes where it would have gone without
// the guard.  The default action (and ignoring, which a fault cannot do) is
// restored and the fault repeats on return, or, for a signal sent by a
// process, is raised again.
void pass_on(int signal, siginfo_t *info, void *context) {
    const struct sigaction &previous = previous_action;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
        }
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent && previous.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    if (sent) {
        raise(SIGBUS);
    }
}

void on_sigbus(int signal, siginfo_t *info, void *context) {
    const int saved = errno;
    const bool ours = info != nullptr && info->si_code == BUS_ADRERR && take_fault(info->si_addr);
    errno = saved;
    if (!ours) {
        pass_on(signal, info, context);
        errno = saved;
    }
}

bool install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, nullptr, &previous_action) != 0) {
        return false;
    }
    return sigaction(SIGBUS, &action, nullptr) == 0;
}

Range *find(const void *address) {
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    for (Range &range : ranges) {
        if (range.begin.load(std::memory_order_acquire) == wanted) {
            return &range;
        }
    }
    return nullptr;
}

// Whether `range` was lost; the first answer of true logs it.
bool lost_and_reported(Range &range) {
    if (range.state.load() == kMapped) {
        return false;
    }
    if (!range.reported.exchange(true)) {
        ZLOG_WARN("Shared table %s shrank while mapped; its contents are lost to this process\n",
                  range.name);
    }
    return true;
}

}  // namespace

void guard(void *address, size_t length, const char *name, size_t lock_offset) {
    static const bool installed = install_handler();
    const auto begin = reinterpret_cast<uintptr_t>(address);
    if (!installed || begin <= kReserved || length == 0) {
        return;
    }
    for (Range &range : ranges) {
        uintptr_t expected = 0;
        if (!range.begin.compare_exchange_strong(expected, kReserved)) {
            continue;
        }
        range.length.store(length, std::memory_order_relaxed);
        range.lock_offset.store(lock_offset, std::memory_order_relaxed);
        range.state.store(kMapped, std::memory_order_relaxed);
        range.pinned.store(false, std::memory_order_relaxed);
        range.reported.store(false, std::memory_order_relaxed);
        std::strncpy(range.name, name != nullptr ? name : "", sizeof range.name - 1);
        range.name[sizeof range.name - 1] = '\0';
        range.begin.store(begin, std::memory_order_release);
        return;
    }
}

int unmap(void *address, size_t length) {
    Range *range = find(address);
    if (range == nullptr) {
        return munmap(address, length);
    }
    const bool pinned = lost_and_reported(*range) && range->pinned.load();
    const size_t lock_offset = range->lock_offset.load();
    range->begin.store(0, std::memory_order_release);
    if (!pinned) {
        return munmap(address, length);
    }
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = begin + length;
    const uintptr_t keep_first = (begin + lock_offset) & ~(page - 1);
    const uintptr_t keep_end =
        (begin + lock_offset + sizeof(pthread_mutex_t) + page - 1) & ~(page - 1);
    int result = 0;
    if (keep_first > begin) {
        result |= munmap(address, keep_first - begin);
    }
    if (keep_end < end) {
        result |= munmap(reinterpret_cast<void *>(keep_end), end - keep_end);
    }
    return result;
}

bool lost(const void *address) {
    if (losses.load(std::memory_order_acquire) == 0) {
        return false;
    }
    Range *range = find(address);
    return range != nullptr && lost_and_reported(*range);
}

void lock_taking() {
    holds.fetch_add(1, std::memory_order_acq_rel);
}

void lock_dropped() {
    // An unlock without a take (a caller's mistake) must not hide a later
    // hold from the handler.
    int now = holds.load(std::memory_order_relaxed);
    while (now > 0 && !holds.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) {
    }
}

}  // namespace zanthe::guard
