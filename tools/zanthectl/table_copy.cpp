/*
 * Takes a private snapshot of the shared overlay table and of the per-stream tables, so that
 * readers can format it without holding up other processes. TableCopy::take() maps everything
 * first, then tries the lock, noting who holds it if it is busy, and copies the bytes while it is
 * held. Small owner classes undo each mapping and the lock on every return path. After kDone,
 * slot() looks up entries in the snapshot and no longer touches shared memory.
 */
#include "table_copy.hpp"

#include <glob.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "shown_text.hpp"

namespace zanthectl {

namespace {

// Owns the mapping of the main table. The map call reports failure as MAP_FAILED, not null, so
// valid() must be checked before get() is used.
class MainMapping {
  public:
    MainMapping() : table_(overlay_table_map()) {}
    MainMapping(const MainMapping &) = delete;
    MainMapping &operator=(const MainMapping &) = delete;
    ~MainMapping() {
        if (valid()) {
            overlay_table_unmap(table_);
        }
    }
    bool valid() const { return table_ != MAP_FAILED; }
    overlay_table *get() const { return table_; }

  private:
    overlay_table *table_;
};

class StreamMapping {
  public:
    explicit StreamMapping(int32_t stream)
        : stream_(stream), table_(overlay_table_map_stream(stream)) {}
    // Moving leaves MAP_FAILED in the source, so its destructor does nothing and the table is
    // unmapped once. The vector in take() depends on this when it stores or relocates elements.
    StreamMapping(StreamMapping &&other) noexcept
        : stream_(other.stream_), table_(std::exchange(other.table_, failed())) {}
    StreamMapping(const StreamMapping &) = delete;
    StreamMapping &operator=(const StreamMapping &) = delete;
    StreamMapping &operator=(StreamMapping &&) = delete;
    ~StreamMapping() {
        if (valid()) {
            overlay_table_unmap_stream(table_);
        }
    }
    bool valid() const { return table_ != failed(); }
    int32_t stream() const { return stream_; }
    const overlay_stream_table *get() const { return table_; }

  private:
    static overlay_stream_table *failed() {
        return static_cast<overlay_stream_table *>(MAP_FAILED);
    }
    int32_t stream_;
    overlay_stream_table *table_;
};

// Adopts a lock that is already held; the constructor does not take it. Create one only after
// overlay_table_try_lock has succeeded or returned EOWNERDEAD.
class HeldLock {
  public:
    explicit HeldLock(overlay_table *table) : table_(table) {}
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    ~HeldLock() { overlay_table_unlock(table_); }

  private:
    overlay_table *table_;
};

constexpr size_t kMaxStreamTables = 256;

// Stream numbers of the stream tables that exist, the lowest first.
std::vector<int32_t> stream_numbers() {
    std::vector<int32_t> numbers;
    glob_t found{};
    if (glob("/dev/shm/ovl_strm_*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const char *digits = found.gl_pathv[i] + std::strlen("/dev/shm/ovl_strm_");
            char *end = nullptr;
            errno = 0;
            const long number = std::strtol(digits, &end, 10);
            // Rejects names with no digits, with trailing characters, or with numbers that do not
            // fit a stream's int32_t.
            if (errno != 0 || end == digits || *end != '\0' || number < INT32_MIN ||
                number > INT32_MAX) {
                continue;
            }
            // Only the name the library gives stream `number` is its table
            // ("ovl_strm_03" and "ovl_strm_+3" are someone else's objects).
            char name[32];
            std::snprintf(name, sizeof name, "%ld", number);
            if (std::strcmp(name, digits) == 0) {
                numbers.push_back(static_cast<int32_t>(number));
            }
        }
    }
    globfree(&found);
    // glob sorts names as text, which puts 10 before 2. Sorting by value also means the limit
    // below keeps the lowest numbers.
    std::sort(numbers.begin(), numbers.end());
    // Anyone may create objects of that name: a bounded number is read.
    if (numbers.size() > kMaxStreamTables) {
        numbers.resize(kMaxStreamTables);
    }
    return numbers;
}

// The holder of a locked mutex as the C library records it.
pid_t holder_thread(overlay_table *table) {
#ifdef __GLIBC__
    // Read without owning the lock, so the holder may change or let go meanwhile. The result is a
    // hint for messages, and 0 means no owner is recorded.
    return __atomic_load_n(&table->lock.mutex.__data.__owner, __ATOMIC_RELAXED);
#else
    (void)table;
    return 0;
#endif
}

// Turns the thread number into a process number (Tgid) and a name. If the thread has ended, the
// file does not open and both stay as they were.
void describe_holder(LockState &lock) {
    if (lock.thread <= 0) {
        return;
    }
    std::ifstream status("/proc/" + std::to_string(lock.thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Name:", 0) == 0) {
            const size_t start = line.find_first_not_of(" \t", 5);
            lock.name = start == std::string::npos ? "" : printable(line.substr(start), 64);
        } else if (line.rfind("Tgid:", 0) == 0) {
            lock.process = static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
        }
    }
}

// For waits under one second: tv_nsec has to stay below 1000000000.
void sleep_ms(int ms) {
    timespec ts{};
    ts.tv_nsec = static_cast<long>(ms) * 1000000L;
    nanosleep(&ts, nullptr);
}

}  // namespace

int filled_places(const int8_t *places) {
    int filled = 0;
    for (int i = 0; i < OVERLAY_HANDLE_ARRAY_SIZE; ++i) {
        filled += names_slot(places[i]) ? 1 : 0;
    }
    return filled;
}

// Use a fresh TableCopy for each call, since streams_ is appended to and lock_ is not reset.
CopyResult TableCopy::take(int wait_ms) {
    if (overlay_table_exists() == 0) {
        return CopyResult::kNoTable;
    }
    MainMapping mapping;
    if (!mapping.valid()) {
        return CopyResult::kNotMapped;
    }
    // Mapped before the lock is taken: mapping is a system call the other
    // processes need not wait for.
    std::vector<StreamMapping> stream_maps;
    for (int32_t number : stream_numbers()) {
        StreamMapping map(number);
        if (map.valid()) {
            stream_maps.push_back(std::move(map));
        }
    }
    table_ = std::make_unique<overlay_table>();

    overlay_table *shared = mapping.get();
    int tried = overlay_table_try_lock(shared);
    if (tried == EBUSY) {
        lock_.held = true;
        lock_.thread = holder_thread(shared);
        describe_holder(lock_);
        // Counts the sleeps, not the real time: a wait_ms of 5 gives three retries, at 0, 2 and 4,
        // and 0 gives none.
        for (int waited = 0; tried == EBUSY && waited < wait_ms; waited += 2) {
            sleep_ms(2);
            tried = overlay_table_try_lock(shared);
        }
        if (tried == EBUSY) {
            return CopyResult::kLockTimeout;
        }
    }
    if (tried == EOWNERDEAD) {
        // The lock is ours now, already consistent and the table repaired by
        // the library: the ordinary unlock below frees it for everyone.
        lock_.owner_died = true;
    } else if (tried != 0) {
        return CopyResult::kLockError;
    }
    {
        const HeldLock held(shared);
        // Stops before the lock member, so the live mutex is not duplicated into the snapshot.
        std::memcpy(table_.get(), shared, offsetof(overlay_table, lock));
        for (const StreamMapping &map : stream_maps) {
            StreamCopy copy;
            copy.stream = map.stream();
            std::memcpy(&copy.table, map.get(), sizeof copy.table);
            streams_.push_back(copy);
        }
    }
    return CopyResult::kDone;
}

// Handle 1 is slots[0]. The pointer belongs to this copy and lasts no longer than it does.
const overlay_table_slot *TableCopy::slot(int32_t handle) const {
    if (!table_ || handle < 1 || handle > OVERLAY_MAX_HANDLES) {
        return nullptr;
    }
    const overlay_table_slot &slot = table_->slots[handle - 1];
    return slot.in_use != 0 ? &slot : nullptr;
}

}  // namespace zanthectl
