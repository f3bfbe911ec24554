// The driver's state: one shared-memory object for every process of the
// machine, guarded by a robust process-shared lock.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "camsim.h"

namespace camsim {

// The layout's version is part of the name: a state left in /dev/shm by a
// build with another layout is passed over, never taken for this one.
constexpr const char *kStateName = "/camsim_state_3";
constexpr uint32_t kStateMagic = 0x33534d43;  // "CMS3"
constexpr uint32_t kLogCapacity = 4096;
constexpr uint32_t kMaxMaps = 64;  // streams with a visible map at once
constexpr uint32_t kMaxFaults = 32;
constexpr uint32_t kMaxIds = CAMSIM_MAX_OVERLAYS - 1;
constexpr uint32_t kGpuNode = CAMSIM_NODES;  // descriptor of "/dev/galcore"
constexpr uint32_t kMaxDimension = 8192;
// Buffer offsets are handed out page-aligned inside [kOffsetBase, kOffsetLimit),
// so a handle (the low 32 bits of an offset) is never negative.
constexpr uint64_t kOffsetBase = 0x100000;
constexpr uint64_t kOffsetLimit = 0x80000000;
// The palette bank the compositor shows (the one the library writes).
constexpr uint32_t kShownBank = 1;
// The buffer pool: the most objects it can ever hold, and its default bound.
constexpr uint32_t kPoolCapacity = 128;
constexpr uint32_t kDefaultPoolObjects = 64;
constexpr uint64_t kDefaultPoolBytes = uint64_t{96} << 20;
// Every sub-buffer of every overlay, and the pool.
constexpr uint32_t kMaxObjects =
    CAMSIM_MAX_OVERLAYS * CAMSIM_MAX_BUFFERS * CAMSIM_MAX_SUBBUFFERS + kPoolCapacity;

// One shared-memory object holding a sub-buffer: in an overlay, or in the
// pool of buffers destroyed overlays left.
struct BufferObject {
    uint64_t serial;     // unique over the state's life; 0: the entry is free
    uint64_t bytes;      // size of the object
    uint64_t pooled_at;  // order of entering the pool (the oldest leaves first)
    uint32_t mappings;   // device mappings of it, in any process
    uint8_t pooled;
    uint8_t touched;     // its pages exist: it was handed out, mapped or cleared
    uint8_t written;     // handed out or mapped for writing since it was made or cleared
    uint8_t needs_zero;  // taken from the pool written, and not cleared yet
    uint8_t exported;    // a descriptor of it was handed out: never pooled
    uint8_t untracked;   // a mapping of it went uncounted: never pooled
    uint8_t reserved[3];
};

struct Overlay {
    uint32_t live;
    uint32_t generation;  // names the buffer objects; unique over the state's life
    camsim_overlay_info info;
    uint8_t format_extra[16];
    uint64_t base;    // offset of buffer 0, sub-buffer 0
    uint64_t stride;  // bytes between consecutive sub-buffers (page multiple)
    uint8_t handed_out[CAMSIM_MAX_BUFFERS];
    int32_t owner[CAMSIM_MAX_BUFFERS];  // process a handed-out buffer went to
    uint32_t next_buffer;               // where the search for a free buffer starts
    uint8_t timestamp[16];              // of the last submit
    // Index + 1 into State::objects of each sub-buffer's object; 0: none.
    uint16_t object[CAMSIM_MAX_BUFFERS][CAMSIM_MAX_SUBBUFFERS];
};
static_assert(kMaxObjects < UINT16_MAX, "object indexes fit the overlay's table");

struct VisibleMap {
    uint32_t in_use;
    uint32_t stream;
    uint32_t count;
    uint32_t ids[kMaxIds];
};

struct Fault {
    uint32_t code;
    uint32_t remaining;
    int32_t value;  // errno, or a camsim_bad_reply
};

struct AreaConfig {
    uint32_t orientation;
    uint32_t width;
    uint32_t height;
};

// The request being served, kept so that one whose caller was killed in
// the middle (a request runs in the caller's process) is finished or undone
// by the next process that takes the lock: the state after any kill is one
// a kernel driver, which completes a request before a kill takes effect,
// could have.  A destruction is finished; anything else is undone, as if it
// had never been asked for (its caller never saw a reply), unless its reply
// had begun to reach the caller: then it is done.
struct Journal {
    uint32_t code;       // 0: no request in flight
    uint32_t replying;   // the reply is being copied to the caller
    uint32_t overlay;    // the overlay the request works on, 0: none
    int32_t map;         // the visible map it changes, -1: none
    uint32_t log_total;  // the log as it was
    Overlay overlay_before;
    VisibleMap map_before;
    uint8_t palette_before[14];
    uint8_t palette_bank;
    uint8_t palette_index;
};

struct State {
    uint32_t magic;  // written last by the creator (release), read with acquire
    uint32_t size;
    pthread_mutex_t lock;
    uint32_t next_generation;
    uint8_t node_present[CAMSIM_NODES];
    uint32_t gpu_present;
    uint32_t subbuffers;
    AreaConfig area[CAMSIM_NODES];
    Fault fail[kMaxFaults];
    Fault bad[kMaxFaults];
    uint8_t palette[CAMSIM_PALETTE_BANKS][CAMSIM_PALETTE_SIZE][14];
    Overlay overlays[CAMSIM_MAX_OVERLAYS];  // index = kernel id; 0 unused
    VisibleMap maps[kMaxMaps];
    uint32_t log_total;  // records since the last clear
    camsim_request_record log[kLogCapacity];
    BufferObject objects[kMaxObjects];
    uint16_t pooled[kPoolCapacity];  // index + 1 of each pooled object; 0: a free place
    uint32_t free_hint;              // where the search for a free object entry starts
    uint64_t next_serial;
    uint64_t pool_clock;
    uint32_t pool_max_objects;
    uint32_t pool_objects;
    uint64_t pool_max_bytes;
    uint64_t pool_bytes;
    uint64_t pool_reused;   // objects handed to new overlays from the pool
    uint64_t pool_created;  // objects made afresh
    Journal journal;
    uint32_t settled;  // requests settled for a dead caller since the last reset
};

// The process's mapping of the state (created and initialised on first use);
// null when shared memory is unusable.
State *state();

// Holds the driver lock for its lifetime; a dead owner's lock is recovered.
class Locked {
  public:
    Locked();
    ~Locked();
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    explicit operator bool() const { return state_ != nullptr; }
    State *operator->() const { return state_; }
    State &operator*() const { return *state_; }

  private:
    State *state_ = nullptr;
};

// Finishes or undoes the request a dead lock holder left in the journal
// (lock held).
void settle_journal(State &s);

// Returns the configuration, faults, palette and log to their defaults and
// destroys every overlay (lock held).
void reset_locked(State &s);

// Destroys overlay `id`; its buffer objects go to the pool or are unlinked
// (lock held).
void destroy_overlay_locked(State &s, uint32_t id);

// Name of the shared-memory object of one sub-buffer.
void buffer_object_name(char *out, size_t size, uint32_t generation, uint32_t buffer, uint32_t sub);

// Default palette entry `index` of `bank` in driver form.
void default_palette_entry(uint32_t bank, uint32_t index, uint8_t out[14]);

// The colour a driver palette entry shows.
uint32_t palette_entry_argb(const uint8_t entry[14]);

}  // namespace camsim
