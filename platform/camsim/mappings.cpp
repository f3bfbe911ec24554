// Device mappings of buffer objects in this process (see mappings.hpp).
//
// The table is changed only with the driver lock held, which orders the
// threads of this process as well; munmap first looks at the addresses
// without the lock, so unmapping anything else stays cheap.
#include "mappings.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "pool.hpp"
#include "requests.hpp"

namespace camsim {
namespace {

constexpr uint32_t kSlots = 256;

enum class Kind : uint32_t {
    kKept,    // this process's mapping, handed to nobody
    kLent,    // a whole-object mapping handed out; kept again when unmapped
    kHanded,  // any other mapping handed out; unmapped for good
};

struct Slot {
    std::atomic<uintptr_t> address{0};  // 0: the slot is free
    std::atomic<size_t> length{0};
    Kind kind = Kind::kKept;
    uint32_t object = 0;
    uint64_t serial = 0;
    uint64_t used = 0;  // for dropping the least recently used kept mapping
};

Slot g_slots[kSlots];
std::atomic<uint32_t> g_taken{0};
uint64_t g_clock = 0;

size_t page_rounded(size_t length) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096u;
    return (length + unit - 1) / unit * unit;
}

bool overlaps(const Slot &slot, uintptr_t start, size_t length) {
    const uintptr_t address = slot.address.load(std::memory_order_acquire);
    const size_t span = slot.length.load(std::memory_order_acquire);
    return address != 0 && start < address + span && address < start + length;
}

bool names_live_object(const State &s, const Slot &slot) {
    return slot.object < kMaxObjects && s.objects[slot.object].serial == slot.serial;
}

void free_slot(Slot &slot) {
    slot.address.store(0, std::memory_order_release);
    slot.length.store(0, std::memory_order_release);
    g_taken.fetch_sub(1, std::memory_order_acq_rel);
}

// A mapping handed out is gone: the object counts one mapping less.
void count_unmapped(State &s, const Slot &slot) {
    if (names_live_object(s, slot) && s.objects[slot.object].mappings > 0) {
        --s.objects[slot.object].mappings;
    }
}

// Kept mappings of objects that are gone (or cut to another size) hold
// pages nobody can reach any more.
void drop_dead(State &s) {
    if (g_taken.load(std::memory_order_acquire) == 0) {
        return;
    }
    for (Slot &slot : g_slots) {
        const uintptr_t address = slot.address.load(std::memory_order_acquire);
        if (address == 0 || slot.kind != Kind::kKept) {
            continue;
        }
        if (!names_live_object(s, slot) || s.objects[slot.object].bytes != slot.length) {
            real_munmap(reinterpret_cast<void *>(address), slot.length);
            free_slot(slot);
        }
    }
}

// A free slot; the least recently used kept mapping makes room when none
// is.  Null when every slot holds a mapping handed out.
Slot *claim_slot() {
    Slot *oldest = nullptr;
    for (Slot &slot : g_slots) {
        if (slot.address.load(std::memory_order_acquire) == 0) {
            g_taken.fetch_add(1, std::memory_order_acq_rel);
            return &slot;
        }
        if (slot.kind == Kind::kKept && (oldest == nullptr || slot.used < oldest->used)) {
            oldest = &slot;
        }
    }
    if (oldest != nullptr) {
        real_munmap(reinterpret_cast<void *>(oldest->address.load()), oldest->length);
        free_slot(*oldest);
        g_taken.fetch_add(1, std::memory_order_acq_rel);
    }
    return oldest;
}

void fill_slot(Slot &slot, Kind kind, void *address, size_t length, uint32_t object,
               uint64_t serial) {
    slot.kind = kind;
    slot.object = object;
    slot.serial = serial;
    slot.used = ++g_clock;
    slot.length.store(length, std::memory_order_release);
    slot.address.store(reinterpret_cast<uintptr_t>(address), std::memory_order_release);
}

Slot *kept_mapping(const State &s, uint32_t object) {
    for (Slot &slot : g_slots) {
        if (slot.address.load(std::memory_order_acquire) != 0 && slot.kind == Kind::kKept &&
            slot.object == object && slot.serial == s.objects[object].serial &&
            slot.length == s.objects[object].bytes) {
            return &slot;
        }
    }
    return nullptr;
}

// Moves a lent mapping to an address nobody was given; false when it
// cannot be moved.
bool take_back(Slot &slot) {
    const size_t length = slot.length;
    void *const lent = reinterpret_cast<void *>(slot.address.load());
    void *hole =
        real_mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (hole == MAP_FAILED) {
        return false;
    }
    void *moved = real_mremap(lent, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, hole);
    if (moved == MAP_FAILED) {
        real_munmap(hole, length);
        return false;
    }
    slot.kind = Kind::kKept;
    slot.used = ++g_clock;
    slot.address.store(reinterpret_cast<uintptr_t>(moved), std::memory_order_release);
    return true;
}

// A child gets copies of the mappings handed out here: they count too,
// from before the parent can unmap its own.
void before_fork() {
    if (g_taken.load(std::memory_order_acquire) == 0) {
        return;
    }
    Locked s;
    if (!s) {
        return;
    }
    for (Slot &slot : g_slots) {
        if (slot.address.load(std::memory_order_acquire) != 0 && slot.kind != Kind::kKept &&
            names_live_object(*s, slot)) {
            ++s->objects[slot.object].mappings;
        }
    }
}

struct ForkWatch {
    ForkWatch() { pthread_atfork(before_fork, nullptr, nullptr); }
};
const ForkWatch g_fork_watch;

bool any_overlap(uintptr_t start, size_t length) {
    if (g_taken.load(std::memory_order_acquire) == 0) {
        return false;
    }
    for (const Slot &slot : g_slots) {
        if (overlaps(slot, start, length)) {
            return true;
        }
    }
    return false;
}

// Forgets what overlaps the range (lock held); a mapping handed out that
// is lost this way stays counted, so its object is never pooled.
void forget_locked(uintptr_t start, size_t length) {
    for (Slot &slot : g_slots) {
        if (overlaps(slot, start, length)) {
            free_slot(slot);
        }
    }
}

// A thread-sanitizer runtime cannot follow the pages this driver moves
// between addresses with mremap behind its back (kept mappings): it takes a
// range reused that way for the memory it last saw there (a stream table
// unmapped since, say) and reports the clearing as a race with it.  Only
// pooled buffers are cleared, which no mapping handed out reaches, so the
// clearing's writes, and only they, are hidden from it (the mapping table's
// bookkeeping stays in its sight); without the runtime the symbols are
// absent and nothing happens.
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line) __attribute__((weak));
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line) __attribute__((weak));

// Fills a buffer object's pages with zeros through a mapping of this
// driver's own.
void zero_pages(void *address, size_t length) {
    if (AnnotateIgnoreWritesBegin != nullptr) {
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    std::memset(address, 0, length);
    if (AnnotateIgnoreWritesEnd != nullptr) {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
}

}  // namespace

void *map_buffer(uint64_t offset, void *address, size_t length, int prot, int flags) {
    Locked s;
    if (!s) {
        errno = EIO;
        return MAP_FAILED;
    }
    drop_dead(*s);
    BufferRef ref{};
    if (find_buffer_object(*s, offset, length, &ref) != 0) {
        return MAP_FAILED;
    }
    if ((flags & MAP_FIXED) != 0) {
        forget_locked(reinterpret_cast<uintptr_t>(address), page_rounded(length));
    }
    BufferObject &object = s->objects[ref.object];
    if (!open_object(*s, ref.object, ref.name, (prot & PROT_WRITE) != 0)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    const int plain_flags = flags & ~(MAP_POPULATE | MAP_NORESERVE);
    const bool whole = ref.inside == 0 && page_rounded(length) == object.bytes &&
                       address == nullptr && plain_flags == MAP_SHARED &&
                       prot == (PROT_READ | PROT_WRITE);
    if (whole) {
        if (Slot *kept = kept_mapping(*s, ref.object); kept != nullptr) {
            kept->kind = Kind::kLent;
            kept->used = ++g_clock;
            ++object.mappings;
            return reinterpret_cast<void *>(kept->address.load());
        }
    }
    const int fd = shm_open(ref.name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        errno = EINVAL;  // destroyed meanwhile
        return MAP_FAILED;
    }
    void *mapped = real_mmap(address, length, prot, flags, fd, static_cast<off_t>(ref.inside));
    const int error = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        errno = error;
        return MAP_FAILED;
    }
    if (Slot *slot = claim_slot(); slot != nullptr) {
        fill_slot(*slot, whole ? Kind::kLent : Kind::kHanded, mapped,
                  whole ? object.bytes : page_rounded(length), ref.object, object.serial);
        ++object.mappings;
    } else {
        object.untracked = 1;
    }
    return mapped;
}

bool unmap_buffer(void *address, size_t length, int *result) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    const size_t span = page_rounded(length);
    if (length == 0 || !any_overlap(start, span)) {
        return false;
    }
    Locked s;
    if (!s) {
        return false;
    }
    for (Slot &slot : g_slots) {
        if (!overlaps(slot, start, span)) {
            continue;
        }
        const bool exact = slot.address.load() == start && slot.length == span;
        if (exact && slot.kind != Kind::kKept) {
            count_unmapped(*s, slot);
            // A lent mapping is kept again when it can be moved away.
            if (slot.kind == Kind::kLent && take_back(slot)) {
                *result = 0;
                return true;
            }
            free_slot(slot);
            *result = real_munmap(address, length);
            return true;
        }
        free_slot(slot);
    }
    return false;
}

void forget_range(void *address, size_t length) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    const size_t span = page_rounded(length);
    if (!any_overlap(start, span)) {
        return;
    }
    Locked s;
    if (s) {
        forget_locked(start, span);
    }
}

bool clear_object(State &s, uint32_t index, const char *name) {
    drop_dead(s);
    const BufferObject &object = s.objects[index];
    if (Slot *kept = kept_mapping(s, index); kept != nullptr) {
        zero_pages(reinterpret_cast<void *>(kept->address.load()), object.bytes);
        kept->used = ++g_clock;
        return true;
    }
    const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    void *mapped =
        real_mmap(nullptr, object.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        return false;
    }
    zero_pages(mapped, object.bytes);
    // Kept: whoever clears a buffer is about to draw into it.
    if (Slot *slot = claim_slot(); slot != nullptr) {
        fill_slot(*slot, Kind::kKept, mapped, object.bytes, index, object.serial);
    } else {
        real_munmap(mapped, object.bytes);
    }
    return true;
}

uint32_t kept_mappings() {
    Locked s;
    uint32_t count = 0;
    if (s) {
        drop_dead(*s);
        for (const Slot &slot : g_slots) {
            count += slot.address.load(std::memory_order_acquire) != 0 && slot.kind == Kind::kKept;
        }
    }
    return count;
}

}  // namespace camsim
