// The driver's requests, served under the driver lock.
#include "requests.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "camsim.h"
#include "formats.hpp"
#include "payload.hpp"
#include "pool.hpp"
#include "process.hpp"
#include "state.hpp"

namespace camsim {
namespace {

// is_driver_code searches this list, and serve_request answers ENOTTY for a code that is not in it
// before dispatch runs. A new request therefore needs an entry here as well as a case in dispatch.
constexpr uint32_t kCodes[] = {
    CAMSIM_REQ_CREATE,       CAMSIM_REQ_SUBMIT,      CAMSIM_REQ_GET_BUFFER,
    CAMSIM_REQ_DESTROY,      CAMSIM_REQ_FIND_BY_TAG, CAMSIM_REQ_SET_PALETTE,
    CAMSIM_REQ_RENDER_AREAS, CAMSIM_REQ_MOVE,        CAMSIM_REQ_SOURCE_SHOW,
    CAMSIM_REQ_MAP_ADD,      CAMSIM_REQ_MAP_REMOVE,  CAMSIM_REQ_AREA_CONFIG};

// Payload bytes of a request (ioctl size field).
uint32_t payload_size(uint32_t code) {
    // The size sits in 14 bits above the low 16. A code of 0xC0180001 shifts to 0xC018, and the
    // mask drops the two direction bits, which leaves 0x18, a payload of 24 bytes.
    return (code >> 16) & 0x3fffu;
}
// Whether the driver writes the payload back (ioctl read direction).
bool writes_back(uint32_t code) {
    return (code & 0x80000000u) != 0;
}

uint64_t page_size() {
    // sysconf returns -1 on failure, so a result that is not positive falls back to 4096.
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096u;
}

uint64_t round_up(uint64_t value, uint64_t unit) {
    // Integer division drops the rest after unit - 1 was added: 5000 with a unit of 4096 gives
    // 9095 / 4096 = 2 units, so 8192, while 8192 stays 8192. The unit must not be 0.
    return (value + unit - 1) / unit * unit;
}

uint64_t overlay_span(const Overlay &o) {
    // The length of the offset range an overlay takes up, padding included. It reads stride,
    // buffer_count and subbuffers, so create sets those three before it looks for a range.
    return o.stride * o.info.buffer_count * o.info.subbuffers;
}

Overlay *live_overlay(State &s, uint64_t id) {
    // Id 0 stands for no overlay in the maps and the journal, and create starts at 1. The id is
    // compared at 64 bits, so a large destroy argument is refused here before its caller narrows
    // it.
    if (id == 0 || id >= CAMSIM_MAX_OVERLAYS || !s.overlays[id].live) {
        return nullptr;
    }
    return &s.overlays[id];
}

// Takes one use of the fault configured for `code` (or for any request).
Fault *take(Fault (&table)[kMaxFaults], uint32_t code, bool any_code) {
    // Finds an entry but leaves its count alone: the caller passes it to use() once the fault
    // really applies. An entry for the exact code wins over one for code 0, wherever the two stand
    // in the table.
    Fault *chosen = nullptr;
    for (Fault &f : table) {
        if (f.remaining > 0 && f.code == code) {
            chosen = &f;
            break;
        }
    }
    if (chosen == nullptr && any_code) {
        for (Fault &f : table) {
            if (f.remaining > 0 && f.code == 0) {
                chosen = &f;
                break;
            }
        }
    }
    return chosen;
}

void use(Fault *f) {
    // Expects an entry chosen by take, whose count is at least 1. The last use resets the whole
    // entry, so take passes it over from then on.
    if (--f->remaining == 0) {
        *f = Fault{};
    }
}

// Bytes per row and per sub-buffer of a driver format (width bounded by
// kMaxDimension).
bool buffer_geometry(uint32_t format, uint32_t width, uint32_t height, uint32_t *pitch,
                     uint64_t *size) {
    // A format with no row size is refused here, which create reports as EINVAL. The row is 64
    // bits wide, so the product with the height is computed at that width too.
    const uint64_t row = row_bytes(format, width);
    if (row == 0) {
        return false;
    }
    *pitch = static_cast<uint32_t>(row);
    *size = row * height;
    // NV12 has a second plane of interleaved chroma at half the height, rounded up. For 640 by 480
    // this adds 640 * 240 = 153600 bytes, and a height of 5 counts 3 chroma rows.
    if (format == CAMSIM_FMT_NV12) {
        *size += static_cast<uint64_t>(width) * ((height + 1) / 2);
    }
    return true;
}

// First free range of offsets for `span` bytes; 0 when none.
uint64_t allocate_offsets(const State &s, uint64_t span) {
    // A range can start at the base or right behind a live overlay, so these starts are enough to
    // find a gap. With A at base+0 (0x3000 long) destroyed and B at base+0x3000 (0x1000 long)
    // live, a span of 0x2000 gets the base, and one of 0x4000 clashes there and gets base+0x4000.
    uint64_t candidates[CAMSIM_MAX_OVERLAYS + 1];
    uint32_t count = 0;
    // The base is tried first, then the ends in table order, so the result is the first candidate
    // that fits and not necessarily the lowest one.
    candidates[count++] = kOffsetBase;
    for (const Overlay &o : s.overlays) {
        if (o.live) {
            candidates[count++] = o.base + overlay_span(o);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = candidates[i];
        if (start + span > kOffsetLimit) {
            continue;
        }
        bool clash = false;
        for (const Overlay &o : s.overlays) {
            // Ends are exclusive: two ranges that merely touch do not clash. The overlay being
            // created is not live yet, so it does not clash with itself.
            if (o.live && start < o.base + overlay_span(o) && o.base < start + span) {
                clash = true;
                break;
            }
        }
        if (!clash) {
            return start;
        }
    }
    return 0;
}

bool make_buffer_objects(State &s, Overlay &o) {
    for (uint32_t b = 0; b < o.info.buffer_count; ++b) {
        for (uint32_t sub = 0; sub < o.info.subbuffers; ++sub) {
            // Objects are made at the full stride, not at the exact image size, so one object
            // covers one step of the offset range. On failure the objects made so far stay
            // recorded in the overlay for create to get rid of.
            if (!acquire_object(s, o, b, sub, o.stride)) {
                return false;
            }
        }
    }
    return true;
}

int create(State &s, int node, uint8_t *p) {
    // All fields are read and checked before the state is touched, so an EINVAL leaves no trace of
    // the overlay. The positions are limited to 16384 for coordinate type 2 alone.
    const uint32_t buffer_count = get<uint32_t>(p, 12);
    const uint32_t format = get<uint32_t>(p, 24);
    const uint32_t areas = get<uint32_t>(p, 300);
    const uint32_t width = get<uint16_t>(p, 310);
    const uint32_t height = get<uint16_t>(p, 312);
    const int32_t channel = get<int32_t>(p, 368);
    const uint32_t coord_type = get<uint32_t>(p, 8);
    const uint16_t x = get<uint16_t>(p, 0), y = get<uint16_t>(p, 2);
    uint32_t pitch = 0;
    uint64_t size = 0;
    if (buffer_count < 1 || buffer_count > CAMSIM_MAX_BUFFERS || areas < 1 || areas > 4 ||
        width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension || channel < 0 ||
        channel >= CAMSIM_NODES || (coord_type == 2 && (x > 16384 || y > 16384)) ||
        !buffer_geometry(format, width, height, &pitch, &size)) {
        return EINVAL;
    }
    // Takes the lowest free slot. Slot 0 is skipped because id 0 means no overlay.
    uint32_t id = 1;
    while (id < CAMSIM_MAX_OVERLAYS && s.overlays[id].live) {
        ++id;
    }
    if (id == CAMSIM_MAX_OVERLAYS) {
        return ENOSPC;
    }
    // Named before anything of it exists: a kill from here on is undone.
    s.journal.overlay = id;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    Overlay &o = s.overlays[id];
    std::memset(&o, 0, sizeof o);
    // The stride is the image size padded to whole pages, which keeps each sub-buffer's offset
    // apart from the next by a multiple of the page size. An image of 5000 bytes on 4096-byte
    // pages gets a stride of 8192, while buffer_size below stays 5000.
    o.stride = round_up(size, page_size());
    o.info.buffer_count = buffer_count;
    // The number of sub-buffers comes from the driver's state at creation, not from the request.
    // The overlay keeps its own copy, which get_buffer and submit use from then on.
    o.info.subbuffers = s.subbuffers;
    o.base = allocate_offsets(s, overlay_span(o));
    if (o.base == 0) {
        // The slot is not live yet and owns no objects, so wiping it is all the undoing needed.
        std::memset(&o, 0, sizeof o);
        return ENOMEM;
    }
    // The generation goes into the names of the buffer objects, so an overlay that gets the id of
    // a destroyed one does not get its names. Zero is skipped at the start and when the counter
    // wraps.
    if (s.next_generation == 0) {
        s.next_generation = 1;
    }
    o.generation = s.next_generation++;
    // From here live_overlay finds the slot and allocate_offsets keeps its range occupied. The
    // base is set before this, since both readers of the range trust it for a live overlay.
    o.live = 1;
    camsim_overlay_info &info = o.info;
    info.kernel_id = id;
    info.node = node;
    info.channel = static_cast<uint32_t>(channel);
    info.stream = get<int32_t>(p, 372);
    info.on_source = get<uint32_t>(p, 344) != 0 ? 1 : 0;
    info.driver_format = format;
    info.upscale = get<uint32_t>(p, 28) != 0 ? 1 : 0;
    info.width = width;
    info.height = height;
    info.pitch = pitch;
    info.buffer_size = static_cast<uint32_t>(size);
    info.user_buffer = get<uint32_t>(p, 276);
    info.create_param = get<uint32_t>(p, 360);
    info.create_mode = get<uint32_t>(p, 16);
    info.x = x;
    info.y = y;
    info.anchor_x = get<uint16_t>(p, 4);
    info.anchor_y = get<uint16_t>(p, 6);
    info.coord_type = coord_type;
    // The memset above left 0 here, which would mean that buffer 0 is shown, and pick_buffer would
    // pass it over. -1 says that nothing is shown yet.
    info.displayed_buffer = -1;
    std::memcpy(o.format_extra, p + 280, sizeof o.format_extra);
    if (!make_buffer_objects(s, o)) {
        // Some objects may exist by now and their numbers are stored in the overlay, so it goes
        // through the full destroy. A plain memset would lose those numbers and leave the objects
        // behind.
        destroy_overlay_locked(s, id);
        return ENOMEM;
    }
    // The reply carries the id at 380, the place serve_request copies out first and
    // apply_bad_reply changes, and the unpadded image size at 388.
    put<uint16_t>(p, 310, static_cast<uint16_t>(width));
    put<uint16_t>(p, 312, static_cast<uint16_t>(height));
    put<uint32_t>(p, 380, id);
    put<uint32_t>(p, 388, static_cast<uint32_t>(size));
    return 0;
}

int render_areas(uint8_t *p) {
    const uint32_t width = get<uint16_t>(p, 12);
    const uint32_t height = get<uint16_t>(p, 14);
    // Works on the payload alone and leaves the driver's state as it is.
    if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension ||
        get<uint32_t>(p, 24) > CAMSIM_FMT_ARGB8888) {
        return EINVAL;
    }
    // Clears the 44 bytes from 276 to 319, so nothing the caller sent there comes back as part of
    // an area. The reply is then a count of 1 and one area with the requested width and height.
    std::memset(p + 276, 0, 320 - 276);
    put<uint32_t>(p, 276, 1);
    put<uint16_t>(p, 280 + 6, static_cast<uint16_t>(width));
    put<uint16_t>(p, 280 + 8, static_cast<uint16_t>(height));
    return 0;
}

uint64_t subbuffer_offset(const Overlay &o, uint32_t buffer, uint32_t sub) {
    // Sub-buffers of one buffer lie side by side, then the next buffer follows. With 2 sub-buffers
    // and a stride of 8192, buffer 1, sub 1 is at base + (1 * 2 + 1) * 8192 = base + 24576.
    // find_buffer_object inverts this layout and submit compares against it, so the three must
    // change together.
    return o.base + (static_cast<uint64_t>(buffer) * o.info.subbuffers + sub) * o.stride;
}

void release_buffer(Overlay &o, uint32_t buffer) {
    // The check makes a second release harmless: the counter drops once per flag, so it stays
    // equal to the number of buffers marked as handed out.
    if (o.handed_out[buffer]) {
        o.handed_out[buffer] = 0;
        --o.info.buffers_handed_out;
    }
}

// A buffer that is neither handed out nor shown; the shown one is handed out
// again only by single-buffer overlays, which have nothing else.  -1: none.
int32_t pick_buffer(const Overlay &o) {
    const uint32_t count = o.info.buffer_count;
    // Goes round from next_buffer so that buffers take turns. With 3 buffers, next_buffer 2 and
    // buffer 0 shown, it tries 2, then 0, then 1: if 2 is handed out, 0 is passed over as the
    // shown one and 1 is chosen.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = (o.next_buffer + i) % count;
        if (!o.handed_out[b] && static_cast<int32_t>(b) != o.info.displayed_buffer) {
            return static_cast<int32_t>(b);
        }
    }
    if (count == 1 && o.info.displayed_buffer == 0 && !o.handed_out[0]) {
        return 0;
    }
    return -1;
}

// Takes back buffers whose process has gone, as closing a device would.
bool reclaim_from_dead(Overlay &o) {
    bool reclaimed = false;
    for (uint32_t b = 0; b < o.info.buffer_count; ++b) {
        // Signal 0 sends nothing and just asks whether the process exists. A failure other than
        // ESRCH, such as EPERM, means it does exist, so its buffer stays. The owner must be
        // positive because kill reads 0 and negative numbers as process groups.
        if (o.handed_out[b] && o.owner[b] > 0 && kill(o.owner[b], 0) != 0 && errno == ESRCH) {
            release_buffer(o, b);
            reclaimed = true;
        }
    }
    return reclaimed;
}

int get_buffer(State &s, uint8_t *p, int32_t *handed) {
    Overlay *o = live_overlay(s, get<uint32_t>(p, 0));
    if (o == nullptr) {
        return ENOENT;
    }
    const uint32_t mode = get<uint32_t>(p, 4);
    if (mode != 0 && mode != 3) {
        return EINVAL;
    }
    // Bit 0 of byte 25 asks for a file descriptor per sub-buffer. Without it the caller gets
    // offsets and a descriptor of -1.
    const bool want_export = (p[25] & 1) != 0;
    const uint32_t count = o->info.buffer_count;
    int32_t chosen = pick_buffer(*o);
    // Dead owners are looked for when no buffer is free, which spares the usual request a system
    // call per buffer handed out.
    if (chosen < 0 && reclaim_from_dead(*o)) {
        chosen = pick_buffer(*o);
    }
    if (chosen < 0) {
        return ENOBUFS;
    }
    const auto buffer = static_cast<uint32_t>(chosen);
    // A buffer from the pool is cleared before anyone can read it.
    for (uint32_t sub = 0; sub < o->info.subbuffers; ++sub) {
        // A failure here or in the export below returns before the buffer is marked as handed out,
        // so it can be picked again.
        if (!hand_out(s, *o, buffer, sub)) {
            return ENOMEM;
        }
    }
    // Clears the reply from the sub-buffer count at 32 up to 216. The records start at 56 and take
    // 40 bytes each, so (216 - 56) / 40 = 4 of them fit.
    std::memset(p + 32, 0, 216 - 32);
    put<uint32_t>(p, 32, o->info.subbuffers);
    // Mode 3 adds the monotonic time to the reply. For mode 0 those fields keep the zeros written
    // above.
    if (mode == 3) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        put<int64_t>(p, 40, static_cast<int64_t>(now.tv_sec));
        put<int64_t>(p, 48, static_cast<int64_t>(now.tv_nsec));
    }
    for (uint32_t sub = 0; sub < o->info.subbuffers; ++sub) {
        uint8_t *record = p + 56 + 40 * sub;
        record[0] = static_cast<uint8_t>(sub);
        // This offset is the sub-buffer's identity for the caller: submit recognises the buffer by
        // it, and find_buffer_object resolves it.
        put<uint64_t>(record, 8, subbuffer_offset(*o, buffer, sub));
        int32_t fd = -1;
        if (want_export) {
            fd = exported_fd(o->info.kernel_id, o->generation, buffer, sub);
            if (fd < 0) {
                // serve_request takes 0 for success, so a failure that left errno at 0 is reported
                // as ENOMEM.
                return errno == 0 ? ENOMEM : errno;
            }
            // Mapped through the descriptor, out of the driver's sight.
            if (BufferObject *object = object_of(s, *o, buffer, sub); object != nullptr) {
                // release_object checks this mark and unlinks such an object instead of pooling
                // it.
                object->exported = 1;
            }
        }
        put<int32_t>(record, 16, fd);
        put<uint32_t>(record, 20, o->info.buffer_size);
    }
    // The state changes once nothing can fail any more. The owner recorded here is the process
    // reclaim_from_dead asks about later.
    o->handed_out[buffer] = 1;
    o->owner[buffer] = static_cast<int32_t>(getpid());
    ++o->info.buffers_handed_out;
    o->next_buffer = (buffer + 1) % count;
    *handed = chosen;
    return 0;
}

int submit(State &s, uint8_t *p) {
    Overlay *o = live_overlay(s, get<uint32_t>(p, 0));
    if (o == nullptr) {
        return ENOENT;
    }
    if (get<uint32_t>(p, 24) != o->info.subbuffers) {
        return EINVAL;
    }
    // The first entry must be sub-buffer 0, whose offset tells which buffer is meant. With 2
    // sub-buffers and a stride of 8192, base + 32768 is buffer 2, since 2 * 2 * 8192 = 32768.
    const uint64_t main_offset = get<uint64_t>(p, 32 + 8);
    int32_t buffer = -1;
    for (uint32_t b = 0; b < o->info.buffer_count; ++b) {
        if (subbuffer_offset(*o, b, 0) == main_offset) {
            buffer = static_cast<int32_t>(b);
        }
    }
    if (buffer < 0) {
        return EINVAL;
    }
    const auto b = static_cast<uint32_t>(buffer);
    for (uint32_t sub = 0; sub < o->info.subbuffers; ++sub) {
        const uint8_t *entry = p + 32 + 24 * sub;
        // The index is checked before an offset is computed from it. Each entry names its own
        // sub-buffer, so entries after the first need not be in ascending order.
        if (entry[0] >= o->info.subbuffers ||
            get<uint64_t>(entry, 8) != subbuffer_offset(*o, b, entry[0])) {
            return EINVAL;
        }
    }
    if (!o->handed_out[b]) {
        return EINVAL;  // not got, or submitted already
    }
    // The buffer stops being handed out and becomes the shown one, which pick_buffer avoids as
    // well. The buffer shown before it is free for get_buffer from here on.
    release_buffer(*o, b);
    o->info.displayed_buffer = buffer;
    ++o->info.submit_count;
    o->info.last_submit_flag = p[28];
    std::memcpy(o->timestamp, p + 8, sizeof o->timestamp);
    return 0;
}

int set_palette(State &s, const uint8_t *p) {
    if (p[0] >= CAMSIM_PALETTE_SIZE || p[1] >= CAMSIM_PALETTE_BANKS) {
        return EINVAL;
    }
    // The 14 bytes start at the payload's beginning, so the stored entry includes its own index
    // and bank. The table is addressed by bank first, then index.
    std::memcpy(s.palette[p[1]][p[0]], p, 14);
    return 0;
}

int move(State &s, const uint8_t *p) {
    Overlay *o = live_overlay(s, get<uint32_t>(p, 0));
    if (o == nullptr) {
        return ENOENT;
    }
    const uint32_t coord_type = get<uint32_t>(p, 12);
    const uint16_t x = get<uint16_t>(p, 4), y = get<uint16_t>(p, 6);
    // The same limit as in create, checked before the overlay is changed, so a refused move leaves
    // the old position whole.
    if (coord_type == 2 && (x > 16384 || y > 16384)) {
        return EINVAL;
    }
    o->info.x = x;
    o->info.y = y;
    o->info.anchor_x = get<uint16_t>(p, 8);
    o->info.anchor_y = get<uint16_t>(p, 10);
    o->info.coord_type = coord_type;
    return 0;
}

int source_show(State &s, const uint8_t *p) {
    Overlay *o = live_overlay(s, get<uint32_t>(p, 0));
    if (o == nullptr) {
        return ENOENT;
    }
    if (p[4] > 1) {
        return EINVAL;
    }
    o->info.source_shown = p[4];
    return 0;
}

VisibleMap *find_map(State &s, uint32_t stream) {
    for (VisibleMap &map : s.maps) {
        // A stream has at most one map in use, because change_map takes a new one just when this
        // search finds none.
        if (map.in_use && map.stream == stream) {
            return &map;
        }
    }
    return nullptr;
}

// The map a change of `stream`'s map works on: its own, else the free one
// an addition would take; -1 when none.
int32_t map_to_change(State &s, uint32_t stream) {
    // This must choose the slot change_map will choose, so both search for the stream first and
    // then for the first free slot in table order. Otherwise the copy in the journal would belong
    // to another map than the one changed.
    if (const VisibleMap *map = find_map(s, stream)) {
        return static_cast<int32_t>(map - s.maps);
    }
    for (uint32_t i = 0; i < kMaxMaps; ++i) {
        if (!s.maps[i].in_use) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Opens the journal for `code` before anything of the state changes: what
// an undo needs is copied first, the code is written last.  The fences keep
// the compiler from moving stores across these points: a kill stops the
// process between two instructions, and whoever takes the lock over sees
// every store made before it.
void begin_journal(State &s, uint32_t code, const uint8_t *p, void *argument) {
    Journal &j = s.journal;
    j.replying = 0;
    j.overlay = 0;
    // -1 stands for no map, since 0 is a valid index.
    j.map = -1;
    j.log_total = s.log_total;
    uint32_t id = 0;
    switch (code) {
        case CAMSIM_REQ_DESTROY:
            // A destroy request carries the id in the argument itself, not in a payload.
            id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
            break;
        case CAMSIM_REQ_SUBMIT:
        case CAMSIM_REQ_GET_BUFFER:
        case CAMSIM_REQ_MOVE:
        case CAMSIM_REQ_SOURCE_SHOW:
            id = get<uint32_t>(p, 0);
            break;
        case CAMSIM_REQ_MAP_ADD:
        case CAMSIM_REQ_MAP_REMOVE:
            j.map = map_to_change(s, get<uint32_t>(p, 0));
            if (j.map >= 0) {
                j.map_before = s.maps[j.map];
            }
            break;
        case CAMSIM_REQ_SET_PALETTE:
            j.palette_index = p[0];
            j.palette_bank = p[1];
            // The bounds are those of set_palette. Outside them that request is refused and
            // changes nothing, so there is no entry to copy.
            if (p[0] < CAMSIM_PALETTE_SIZE && p[1] < CAMSIM_PALETTE_BANKS) {
                std::memcpy(j.palette_before, s.palette[p[1]][p[0]], sizeof j.palette_before);
            }
            break;
        default:
            break;  // a creation names its overlay once it has chosen one
    }
    // An id out of range leaves the journal's overlay at 0. The slot is copied whether or not it
    // is live, and the request itself is checked later in dispatch.
    if (id != 0 && id < CAMSIM_MAX_OVERLAYS) {
        j.overlay = id;
        j.overlay_before = s.overlays[id];
    }
    __atomic_store_n(&j.code, code, __ATOMIC_SEQ_CST);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

// The request's reply is with its caller: nothing is left to settle.
void close_journal(State &s) {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    // The code is cleared before replying. The other way round, a kill between the two stores
    // would leave an open request with no sign that its reply had begun.
    __atomic_store_n(&s.journal.code, 0u, __ATOMIC_SEQ_CST);
    s.journal.replying = 0;
}

// An add request names the stream's whole visible map (the encoder side always
// sends every place of it, 0 for an empty one), so it replaces what the map
// held; a remove request takes the ids it names out.  Without the replacement
// an overlay the stream stopped naming would stay shown for good.
int change_map(State &s, const uint8_t *p, bool add) {
    const uint32_t stream = get<uint32_t>(p, 0);
    uint32_t ids[8];
    for (uint32_t i = 0; i < 8; ++i) {
        ids[i] = get<uint32_t>(p, 4 + 4 * i);
        // All eight ids are checked before the map is touched, so one unknown id refuses the whole
        // request. This holds for removals too.
        if (ids[i] != 0 && live_overlay(s, ids[i]) == nullptr) {
            return ENOENT;
        }
    }
    VisibleMap *map = find_map(s, stream);
    if (map == nullptr) {
        if (!add) {
            // Removing ids from a stream without a map succeeds, as there is nothing to take out.
            return 0;
        }
        for (VisibleMap &candidate : s.maps) {
            if (!candidate.in_use) {
                map = &candidate;
                break;
            }
        }
        if (map == nullptr) {
            return ENOSPC;
        }
        map->in_use = 1;
        map->stream = stream;
    }
    if (add) {
        // The old ids are dropped by resetting the count, and the loop below fills the list again
        // from the start.
        map->count = 0;
    }
    for (uint32_t id : ids) {
        if (id == 0) {
            continue;
        }
        uint32_t place = 0;
        // Looks for the id among those held, with place == count meaning absent. An id named twice
        // is therefore added once: 3, 0, 5, 3 becomes 3, 5.
        while (place < map->count && map->ids[place] != id) {
            ++place;
        }
        if (add && place == map->count && map->count < kMaxIds) {
            map->ids[map->count++] = id;
        } else if (!add && place < map->count) {
            // Closes the gap and keeps the order: taking 5 out of 3, 5, 7 finds place 1 and moves
            // 3 - 1 - 1 = 1 id down, which leaves 3, 7.
            std::memmove(&map->ids[place], &map->ids[place + 1],
                         (map->count - place - 1) * sizeof map->ids[0]);
            --map->count;
        }
    }
    if (map->count == 0) {
        // An empty map gives its slot back for another stream. An add request whose ids are all 0
        // ends here too.
        std::memset(map, 0, sizeof *map);
    }
    return 0;
}

int area_config(const State &s, int node, uint8_t *p) {
    std::memset(p, 0, 208);
    // The node indexes the table directly; serve_request has checked its range.
    const AreaConfig &area = s.area[node];
    put<uint32_t>(p, 4, area.orientation);
    put<uint32_t>(p, 188, area.width);
    put<uint32_t>(p, 192, area.height);
    return 0;
}

int find_by_tag(const State &s, uint64_t tag, int *result) {
    for (const Overlay &o : s.overlays) {
        // The first match in table order wins when several overlays share a tag. The id goes out
        // as the call's return value, not through a payload.
        if (o.live && o.info.create_param == tag) {
            *result = static_cast<int>(o.info.kernel_id);
            return 0;
        }
    }
    return ENOENT;
}

// Serves one well-formed request; returns 0 or an errno.
int dispatch(State &s, int node, uint32_t code, uint8_t *p, void *argument, int *result,
             int32_t *handed) {
    // For destroy and find-by-tag the argument is the value itself; the other requests work on the
    // payload copied from where it points.
    const auto value = reinterpret_cast<uintptr_t>(argument);
    switch (code) {
        case CAMSIM_REQ_CREATE:
            return create(s, node, p);
        case CAMSIM_REQ_SUBMIT:
            return submit(s, p);
        case CAMSIM_REQ_GET_BUFFER:
            return get_buffer(s, p, handed);
        case CAMSIM_REQ_DESTROY:
            if (live_overlay(s, value) == nullptr) {
                return ENOENT;
            }
            destroy_overlay_locked(s, static_cast<uint32_t>(value));
            return 0;
        case CAMSIM_REQ_FIND_BY_TAG:
            return find_by_tag(s, value, result);
        case CAMSIM_REQ_SET_PALETTE:
            return set_palette(s, p);
        case CAMSIM_REQ_RENDER_AREAS:
            return render_areas(p);
        case CAMSIM_REQ_MOVE:
            return move(s, p);
        case CAMSIM_REQ_SOURCE_SHOW:
            return source_show(s, p);
        case CAMSIM_REQ_MAP_ADD:
            return change_map(s, p, true);
        case CAMSIM_REQ_MAP_REMOVE:
            return change_map(s, p, false);
        case CAMSIM_REQ_AREA_CONFIG:
            return area_config(s, node, p);
        default:
            return ENOTTY;
    }
}

// Makes a successful reply break the contract as configured.
void apply_bad_reply(State &s, uint32_t code, uint8_t *p, int32_t handed) {
    // Runs after dispatch has succeeded, so faults that spoil the reply also have to put the
    // driver's state right. Entries for code 0 are not considered here.
    Fault *f = take(s.bad, code, false);
    if (f == nullptr) {
        return;
    }
    const auto fault = static_cast<camsim_bad_reply>(f->value);
    if (code == CAMSIM_REQ_RENDER_AREAS && fault == CAMSIM_BAD_FIVE_AREAS) {
        put<uint32_t>(p, 276, 5);
    } else if (code == CAMSIM_REQ_CREATE && fault == CAMSIM_BAD_KERNEL_ID) {
        // The reply names no overlay the driver keeps, so nothing is left behind.
        const uint32_t id = get<uint32_t>(p, 380);
        destroy_overlay_locked(s, id);
        // The sum is at least CAMSIM_MAX_OVERLAYS, so live_overlay refuses this id in later
        // requests.
        put<uint32_t>(p, 380, CAMSIM_MAX_OVERLAYS + id);
    } else if (code == CAMSIM_REQ_GET_BUFFER && fault == CAMSIM_BAD_FIVE_SUBBUFFERS) {
        Overlay *o = live_overlay(s, get<uint32_t>(p, 0));
        if (o != nullptr && handed >= 0) {
            // The buffer is taken back, so a caller that rejects the reply does not leave it
            // handed out for good.
            release_buffer(*o, static_cast<uint32_t>(handed));
        }
        put<uint32_t>(p, 32, 5);
    } else if (code == CAMSIM_REQ_GET_BUFFER && fault == CAMSIM_BAD_SECONDARY_SIZE) {
        const uint32_t count = get<uint32_t>(p, 32);
        for (uint32_t sub = 1; sub < count && sub < CAMSIM_MAX_SUBBUFFERS; ++sub) {
            const uint32_t size = get<uint32_t>(p, 56 + 40 * sub + 20);
            // The result differs from the true size in each case: 5000 becomes 2500, while 0 and
            // 1, where halving would not give a usable wrong size, become 1 and 2. Sub-buffer 0
            // keeps its size.
            put<uint32_t>(p, 56 + 40 * sub + 20, size >= 2 ? size / 2 : size + 1);
        }
    } else {
        return;  // not a fault of this request: keep it for a later one
    }
    use(f);
}

// The reply hook is this process's own: a function address means nothing
// in another process.
camsim_reply_hook reply_hook = nullptr;
void *reply_hook_user = nullptr;

int apply_reply_hook(uint32_t code, uint8_t *payload, uint32_t size, int *result) {
    if (reply_hook == nullptr) {
        return 0;
    }
    // The hook runs with the driver lock held and after the request took effect. An error it
    // returns reaches the caller, but what dispatch did stays done. It is given a size of 0 when
    // the payload is not copied back.
    return reply_hook(code, payload, writes_back(code) ? size : 0, result, reply_hook_user);
}

void append_log(State &s, camsim_request_record &record) {
    // The log is a ring: the record's place is its sequence number modulo the capacity, so a full
    // log overwrites its oldest record. The total is raised after the record is in place.
    record.sequence = s.log_total;
    s.log[s.log_total % kLogCapacity] = record;
    ++s.log_total;
}

}  // namespace

bool is_driver_code(uint32_t code) {
    for (uint32_t known : kCodes) {
        if (known == code) {
            return true;
        }
    }
    return false;
}

int serve_request(int node, uint32_t code, void *argument) {
    // Serving a request may change errno, for instance through kill in reclaim_from_dead. A
    // successful call gives the caller its old value back.
    const int saved_errno = errno;
    if (node < 0 || node >= CAMSIM_NODES) {
        errno = ENOTTY;  // "/dev/galcore" answers no request
        return -1;
    }
    const bool known = is_driver_code(code);
    // An unknown code gets size 0, so its argument is not read as a pointer.
    const uint32_t size = known ? payload_size(code) : 0;
    // The request is served on this copy. A failed request therefore leaves the caller's memory as
    // it was, and a change the caller makes meanwhile does not affect checks already done.
    uint8_t payload[CAMSIM_MAX_PAYLOAD] = {};
    camsim_request_record record{};
    record.pid = static_cast<int32_t>(getpid());
    record.code = code;
    record.node = node;
    record.argument = reinterpret_cast<uintptr_t>(argument);
    // The caller's memory is read before the lock is taken, so a bad pointer faults while the lock
    // is still free.
    if (size > 0 && argument != nullptr) {
        std::memcpy(payload, argument, size);
        std::memcpy(record.sent, payload, size);
        record.size = size;
    }
    Locked s;
    if (!s) {
        errno = EIO;
        return -1;
    }
    int result = 0;
    int error = 0;
    int32_t handed = -1;
    // begin_journal reads ids from the payload, so a request that lacks its payload is not
    // journaled. Neither that nor an unknown code gets as far as dispatch.
    const bool journaled = known && (size == 0 || argument != nullptr);
    if (journaled) {
        begin_journal(*s, code, payload, argument);
    }
    // A configured failure comes first, even before the checks for an unknown code or a null
    // argument. dispatch is skipped then, so the request itself changes nothing.
    if (Fault *f = take(s->fail, code, true); f != nullptr) {
        error = f->value;
        use(f);
    } else if (!known) {
        error = ENOTTY;
    } else if (size > 0 && argument == nullptr) {
        error = EFAULT;
    } else {
        error = dispatch(*s, node, code, payload, argument, &result, &handed);
    }
    if (error == 0) {
        apply_bad_reply(*s, code, payload, handed);
        error = apply_reply_hook(code, payload, size, &result);
    }
    if (error == 0) {
        if (size > 0 && writes_back(code)) {
            if (journaled) {
                // From here on the request counts as done.
                __atomic_store_n(&s->journal.replying, 1u, __ATOMIC_SEQ_CST);
                __atomic_signal_fence(__ATOMIC_SEQ_CST);
            }
            // A new overlay's id reaches the caller first: the caller may
            // keep its payload where others read it after a kill.
            if (code == CAMSIM_REQ_CREATE) {
                std::memcpy(static_cast<uint8_t *>(argument) + 380, payload + 380, 4);
                __atomic_signal_fence(__ATOMIC_SEQ_CST);
            }
            std::memcpy(argument, payload, size);
        }
        std::memcpy(record.returned, payload, record.size);
    } else {
        result = -1;
        // Nothing was copied to the caller, so the log shows the payload it still holds, not one
        // dispatch may have half changed.
        std::memcpy(record.returned, record.sent, record.size);
    }
    record.result = result;
    record.error = error;
    // Failed requests are logged too. The journal is still open here, and it holds the log total
    // from before this record.
    append_log(*s, record);
    if (journaled) {
        close_journal(*s);
    }
    errno = error != 0 ? error : saved_errno;
    return result;
}

void log_foreign_request(uint32_t code, void *argument, int result, int error) {
    camsim_request_record record{};
    // Nothing is served or journaled here: result and error come from the caller. Node -1 sets the
    // record apart from those of serve_request, whose nodes start at 0. Without the lock the
    // record is dropped.
    record.pid = static_cast<int32_t>(getpid());
    record.code = code;
    record.node = -1;
    record.result = result;
    record.error = error;
    record.argument = reinterpret_cast<uintptr_t>(argument);
    const uint32_t size = payload_size(code);
    if (size > 0 && argument != nullptr) {
        std::memcpy(record.sent, argument, size);
        std::memcpy(record.returned, argument, size);
        record.size = size;
    }
    Locked s;
    if (s) {
        append_log(*s, record);
    }
}

int find_buffer_object(State &s, uint64_t offset, size_t length, BufferRef *ref) {
    if (length == 0 || offset % page_size() != 0) {
        errno = EINVAL;
        return -1;
    }
    for (const Overlay &o : s.overlays) {
        if (!o.live || offset < o.base || offset >= o.base + overlay_span(o)) {
            continue;
        }
        // Undoes subbuffer_offset. With 2 sub-buffers and a stride of 8192, base + 28672 gives
        // index 3 and 4096 within it, so buffer 3 / 2 = 1 and sub 3 % 2 = 1.
        const uint64_t index = (offset - o.base) / o.stride;
        const uint64_t within = (offset - o.base) % o.stride;
        if (within + length > o.stride) {
            // Ranges of live overlays do not overlap, so no other overlay can match and the search
            // ends with EINVAL.
            break;
        }
        const auto buffer = static_cast<uint32_t>(index / o.info.subbuffers);
        const auto sub = static_cast<uint32_t>(index % o.info.subbuffers);
        const BufferObject *object = object_of(s, o, buffer, sub);
        if (object == nullptr) {
            break;
        }
        buffer_object_name(ref->name, sizeof ref->name, o.generation, buffer, sub);
        ref->inside = within;
        // The index lets the caller reach the object's bookkeeping, as open_object does, without
        // searching for it again.
        ref->object = static_cast<uint32_t>(object - s.objects);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

}  // namespace camsim

extern "C" __attribute__((visibility("default"))) void camsim_set_reply_hook(camsim_reply_hook hook,
                                                                             void *user) {
    // A null hook switches the calls off, since apply_reply_hook then returns 0 and leaves the
    // reply alone.
    camsim::reply_hook = hook;
    camsim::reply_hook_user = user;
}
