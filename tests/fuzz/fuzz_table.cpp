// Any bytes as the shared registry (handle arrays, slots, entries and stream
// tables, as another process may have left them): the readers and writers
// of the registry and the public calls that read entries never crash, never
// index out of bounds, and keep every handle array within 0..99 or -1.
// Hostile bytes over the table's lock too: a take fails or holds the lock,
// and never ends the process or waits for ever (the fuzzer's -timeout).
// No driver is linked, so driver requests fail and only the table work runs.
#include <fuzzer/FuzzedDataProvider.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zanthe.h"

namespace {

// Setup makes tables for streams 0 to 3, while several draws below run up to kStreams itself, so
// they also try stream 4, one past the last table setup made.
constexpr int kStreams = 4;  // stream tables "/ovl_strm_0" .. "/ovl_strm_3"
// The stretch from kHeaderSize up to kLockOffset is treated as the slots, and overwrite_table
// relies on the order header, slots, lock. Bytes written there must stop short of the lock, which
// is damaged and remade separately.
constexpr size_t kLockOffset = offsetof(overlay_table, lock);
constexpr size_t kHeaderSize = offsetof(overlay_table, slots);

// Two small overlay image files (plain 3x2 and scalable 2x3).
constexpr uint8_t kPlainImage[] = {0x6f, 0x67, 0x34, 0x00, 0x00, 0x10, 0x03, 0x00, 0x02, 0x00,
                                   0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x20, 0x10, 0xff,
                                   0x00, 0x00, 0xff, 0x80, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                   0xff, 0xff, 0x56, 0x34, 0x12, 0x40, 0x21, 0x43, 0x65, 0xc0};
constexpr uint8_t kScalableImage[] = {0x6f, 0x67, 0x34, 0x01, 0x00, 0x10, 0x02, 0x00, 0x03, 0x00,
                                      0xff, 0x00, 0x14, 0x00, 0x1e, 0x00, 0x30, 0x20, 0x10, 0xff,
                                      0x00, 0x00, 0xff, 0x80, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                      0xff, 0xff, 0x56, 0x34, 0x12, 0x40, 0x21, 0x43, 0x65, 0xc0};

// What the runs share, built once by setup(). ok stays false on an early return, and then the
// table pointer may still be null, so ok has to be tested before anything else here is used.
struct Setup {
    bool ok = false;
    std::string image_paths[2];
    overlay_caps caps{};
    overlay_table *table = nullptr;  // mapped once: the calls map their own
};

// Returns the path even when the file cannot be opened, so setup goes on and the image calls are
// then given a path that may name no file.
std::string write_image(const uint8_t *bytes, size_t size, const char *name) {
    const char *dir = std::getenv("ZANTHE_TEST_SCRATCH");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return path;
    }
    std::fwrite(bytes, 1, size, file);
    std::fclose(file);
    return path;
}

const Setup &setup() {
    // A function-level static is built on the first input and kept for the life of the process.
    // The mapping therefore outlives a run, and whatever a run leaves in the table is still there
    // when the next begins.
    static const Setup once = [] {
        Setup s;
        if (overlay_table_init() != 0) {
            return s;
        }
        for (int stream = 0; stream < kStreams; ++stream) {
            if (overlay_table_create_stream(stream) != 0) {
                return s;
            }
        }
        char name[64];
        // The process id keeps fuzzers running side by side with the same scratch folder from
        // writing over each other's images.
        std::snprintf(name, sizeof name, "fuzz_table_%d.ovl", static_cast<int>(getpid()));
        s.image_paths[0] = write_image(kPlainImage, sizeof kPlainImage, name);
        std::snprintf(name, sizeof name, "fuzz_table_%d_s.ovl", static_cast<int>(getpid()));
        s.image_paths[1] = write_image(kScalableImage, sizeof kScalableImage, name);
        overlay_get_caps(&s.caps);
        s.table = overlay_table_map();
        s.ok = s.table != MAP_FAILED;
        return s;
    }();
    return once;
}

// Re-sorting never tests place 0, so only places from `first` on are checked.
void check_array(const int8_t *array, int first) {
    for (int place = first; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
        // Array places hold slot indexes counted from 0, with -1 for an empty place. The handles
        // that calls take and return count from 1, so handle 100 belongs to index 99.
        if (array[place] != -1 && (array[place] < 0 || array[place] >= OVERLAY_MAX_HANDLES)) {
            std::abort();
        }
    }
}

// Accepts the two error codes or a handle from 1 up to the limit. The callers subtract 1 from a
// positive result to index the slots, so a larger one would read past them.
void check_handle_result(int result) {
    if (result != OVERLAY_ERR_BAD_HANDLE && result != OVERLAY_ERR_INVALID_ARG &&
        (result < 1 || result > OVERLAY_MAX_HANDLES)) {
        std::abort();
    }
}

// Copies `bytes` over `size` bytes of `target`, repeating them.
void fill_cyclic(uint8_t *target, size_t size, const std::vector<uint8_t> &bytes) {
    // An exhausted input yields no bytes. Besides having nothing to copy, an empty pattern would
    // make the remainder in the loop below divide by zero.
    if (bytes.empty()) {
        std::memset(target, 0, size);
        return;
    }
    // Doubling copies: a one-byte pattern must not cost two million rounds.
    size_t done = std::min(bytes.size(), size);
    std::memcpy(target, bytes.data(), done);
    while (done < size) {
        // Copying whole patterns keeps the repetition in step, and a part no longer than done
        // keeps source and target apart, as memcpy requires. With 3 bytes into 10, done goes 3, 6,
        // then 10, the last part being cut from 6 to 4.
        const size_t part = std::min(done - done % bytes.size(), size - done);
        std::memcpy(target + done, target, part);
        done += part;
    }
}

int32_t pick_handle(FuzzedDataProvider &in) {
    // Mostly valid handles, sometimes the edges and beyond.
    return in.ConsumeIntegralInRange<int32_t>(-1, OVERLAY_MAX_HANDLES + 1);
}

// A robust, process-shared mutex in the lock's place, as the table's
// creation makes it.
void remake_lock(overlay_table *table) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0 ||
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0 ||
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) != 0) {
        std::abort();
    }
    // Clears whatever the damage left in the whole lock, including anything it holds beside the
    // mutex, which pthread_mutex_init would not reset.
    std::memset(&table->lock, 0, sizeof table->lock);
    if (pthread_mutex_init(&table->lock.mutex, &attributes) != 0) {
        std::abort();
    }
    // The mutex keeps its settings after this, since the attributes are needed only while it is
    // initialised.
    pthread_mutexattr_destroy(&attributes);
}

// Takes the lock whose bytes were written over, both ways, and lets a lock
// that was taken go again; then the lock is made afresh for the calls
// that follow.
void take_damaged_lock(FuzzedDataProvider &in, overlay_table *table) {
    // This runs before overwrite_table writes slots and header, so anything a takeover changes in
    // the table is replaced afterwards by the bytes of this run. A short draw leaves the tail of
    // the lock zero.
    const std::vector<uint8_t> lock = in.ConsumeBytes<uint8_t>(sizeof table->lock);
    std::memset(&table->lock, 0, sizeof table->lock);
    if (!lock.empty()) {
        std::memcpy(&table->lock, lock.data(), lock.size());
    }
    // Chooses which call meets the damaged bytes first. When true, take 0 is the try-lock and take
    // 1 the blocking lock; when false, the two swap places.
    const bool try_first = in.ConsumeBool();
    for (int take = 0; take < 2; ++take) {
        const int result =
            (take == 0) == try_first ? overlay_table_try_lock(table) : overlay_table_lock(table);
        // EOWNERDEAD also means the lock is now held, so it must be released like a plain success,
        // or the second take would meet a lock this thread still owns. After another result
        // nothing is held and unlocking would be wrong.
        if ((result == 0 || result == EOWNERDEAD) && overlay_table_unlock(table) != 0) {
            std::abort();
        }
    }
    // drive_registry aborts unless its lock call returns 0, so damaged bytes must not remain in
    // place.
    remake_lock(table);
}

void overwrite_table(FuzzedDataProvider &in, overlay_table *table) {
    auto *bytes = reinterpret_cast<uint8_t *>(table);
    // Bit 0 fills the slots with a pattern and bit 1 damages the lock; the other bits are ignored.
    // A mode of 3 does both, while 4 does neither and leaves the slots zeroed before the patches.
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    if ((mode & 2) != 0) {
        take_damaged_lock(in, table);
    }
    // Slots: zeros or a repeated pattern, so every text and flag is garbage.
    if ((mode & 1) != 0) {
        fill_cyclic(bytes + kHeaderSize, kLockOffset - kHeaderSize,
                    in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 256)));
    } else {
        // The mapping still holds the slots of the run before, so they are cleared rather than
        // left alone.
        std::memset(bytes + kHeaderSize, 0, kLockOffset - kHeaderSize);
    }
    // Header: version and the 256 handle-array places.
    const std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(kHeaderSize);
    // Handle places that a short input does not reach become 0xFF, which is -1 as int8_t and so
    // reads as empty. Zeros would instead list index 0 in all of them.
    std::memset(bytes, 0xFF, kHeaderSize);
    if (!header.empty()) {
        std::memcpy(bytes, header.data(), header.size());
    }
    // Patches anywhere in the slots: slot, offset, bytes.
    const int patches = in.ConsumeIntegralInRange<int>(0, 48);
    for (int i = 0; i < patches && in.remaining_bytes() > 0; ++i) {
        const size_t slot = in.ConsumeIntegralInRange<size_t>(0, OVERLAY_MAX_HANDLES - 1);
        const size_t offset = in.ConsumeIntegralInRange<size_t>(0, sizeof(overlay_table_slot) - 1);
        const std::vector<uint8_t> patch =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 48));
        const size_t start = kHeaderSize + slot * sizeof(overlay_table_slot) + offset;
        // A patch may run on into the next slot, but in the last slot it is cut where the lock
        // begins, so the lock stays usable. The start lies inside a slot and thus before the lock,
        // so the subtraction cannot wrap.
        const size_t length = std::min(patch.size(), kLockOffset - start);
        // The input can run out between the draws above, leaving an empty patch whose data pointer
        // may be null.
        if (length != 0) {
            std::memcpy(bytes + start, patch.data(), length);
        }
    }
}

void overwrite_streams(FuzzedDataProvider &in) {
    for (int stream = 0; stream < kStreams; ++stream) {
        overlay_stream_table *shown = overlay_table_map_stream(stream);
        if (shown == MAP_FAILED) {  // removed by an earlier run
            if (overlay_table_create_stream(stream) != 0) {
                std::abort();
            }
            shown = overlay_table_map_stream(stream);
        }
        if (shown == MAP_FAILED) {
            std::abort();
        }
        // Each stream asks for a full table, so a short input is spent on the lowest streams and
        // the later ones stay all 0xFF.
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof *shown);
        std::memset(shown, 0xFF, sizeof *shown);
        if (!bytes.empty()) {
            std::memcpy(shown, bytes.data(), bytes.size());
        }
        // Only this mapping goes; the bytes stay in shared memory, where the calls that map the
        // stream themselves will find them.
        overlay_table_unmap_stream(shown);
    }
}

void select_entries(FuzzedDataProvider &in, overlay_table *table,
                    std::vector<overlay_table_slot> &out) {
    const int32_t channel = in.ConsumeIntegralInRange<int32_t>(-1, OVERLAY_MAX_CHANNELS);
    const int32_t stream = in.ConsumeIntegralInRange<int32_t>(-1, kStreams);
    const uint32_t filter = in.ConsumeIntegralInRange<uint32_t>(0, 8);
    // Stream -1, and a stream whose table cannot be mapped, both end as MAP_FAILED here and reach
    // the call as a null table, so selection without a stream table is tried too.
    overlay_stream_table *shown = stream >= 0 ? overlay_table_map_stream(stream)
                                              : static_cast<overlay_stream_table *>(MAP_FAILED);
    int32_t handles[OVERLAY_HANDLE_ARRAY_SIZE];
    const int result = overlay_table_get_entries(table, shown == MAP_FAILED ? nullptr : shown,
                                                 out.data(), handles, channel, stream, filter);
    // The handles array is not initialised here, so it is read only after the call reports
    // success.
    if (result == 0) {
        for (int k = 0; k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
            check_handle_result(handles[k]);
            // A selected overlay comes out as the whole slot it names.
            if (handles[k] > 0 && std::memcmp(&out[k], &table->slots[handles[k] - 1],
                                              sizeof(overlay_table_slot)) != 0) {
                std::abort();
            }
        }
    }
    if (shown != MAP_FAILED) {
        overlay_table_unmap_stream(shown);
    }
}

void update_entry(FuzzedDataProvider &in, overlay_table *table) {
    const int32_t handle = pick_handle(in);
    overlay_entry entry;
    overlay_entry previous;
    std::memset(&entry, 0, sizeof entry);
    // A handle without an entry gives null, and the update then starts from the zeroed entry.
    // Working on a copy leaves the table itself to be changed by the update call.
    if (const overlay_table_slot *slot = overlay_table_get_entry(table, handle)) {
        std::memcpy(&entry, &slot->entry, sizeof entry);  // also from free slots
    }
    if (in.ConsumeBool()) {
        entry.visible = in.ConsumeIntegral<uint32_t>();
    } else {
        // Flips the flag, any nonzero value becoming 0, so this branch always asks for a
        // visibility other than the stored one.
        entry.visible = entry.visible == 0 ? 1 : 0;
    }
    if (in.ConsumeBool()) {
        entry.stream = in.ConsumeIntegralInRange<int32_t>(-2, kStreams);
        entry.on_source = in.ConsumeIntegralInRange<uint32_t>(0, 1);
    }
    const uint32_t in_place = in.ConsumeIntegralInRange<uint32_t>(0, 2);
    // The result is ignored because a bad handle or a failing driver request is expected here;
    // what counts is that the call stays within bounds.
    overlay_table_update_overlay(table, handle, &entry, &previous, in_place);
}

void drive_registry(FuzzedDataProvider &in, overlay_table *table) {
    // Needs one slot for each place of the handles array in select_entries, since both are filled
    // and compared by the same index.
    std::vector<overlay_table_slot> out(OVERLAY_HANDLE_ARRAY_SIZE);
    overlay_entry entry;
    const int steps = in.ConsumeIntegralInRange<int>(1, 24);
    // The lock is either freshly remade or was released by the run before, so anything but 0 is a
    // failure. It is held over all the steps, as the table calls below work on a table the caller
    // has locked.
    if (overlay_table_lock(table) != 0) {
        std::abort();
    }
    for (int step = 0; step < steps; ++step) {
        // Value 9 has no case of its own and falls to default, which creates an overlay. Selection
        // has two values, and a used-up input draws 0, so leftover steps select as well.
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0:
            case 1:
                select_entries(in, table, out);
                break;
            case 2:
                overlay_table_peek(table, pick_handle(in), &entry);
                break;
            case 3:
                update_entry(in, table);
                break;
            case 4:
                overlay_table_destroy_overlay(table, pick_handle(in));
                break;
            case 5: {
                const int32_t kernel_id = in.ConsumeIntegral<int32_t>();
                const int found = overlay_table_find_handle_by_kernel_id(table, kernel_id);
                check_handle_result(found);
                // A handle that is found must name a slot in use with exactly the id asked for; a
                // match on stale bytes in a free slot aborts.
                if (found > 0 && (table->slots[found - 1].in_use == 0 ||
                                  table->slots[found - 1].entry.kernel_id != kernel_id)) {
                    std::abort();
                }
                break;
            }
            case 6:
                // The draw covers the whole range of an array element, -128 to 127, so values that
                // name no slot are passed too.
                _remove_handle_from_streams(table, in.ConsumeIntegral<int8_t>());
                break;
            case 7: {
                // Kept within range because the harness itself indexes the arrays with it.
                const int channel = in.ConsumeIntegralInRange<int>(0, OVERLAY_MAX_CHANNELS - 1);
                int8_t *array = in.ConsumeBool() ? table->channel_handles[channel]
                                                 : table->source_handles[channel];
                _sort_handle_array(table, array);
                check_array(array, 1);
                break;
            }
            case 8: {
                uint32_t version = 0;
                overlay_table_get_stream_table_version(
                    in.ConsumeIntegralInRange<int32_t>(-1, kStreams), &version);
                break;
            }
            case 10: {
                // Streams come and go while their overlays stay listed.
                const int32_t stream = in.ConsumeIntegralInRange<int32_t>(-1, kStreams);
                // Repeated draws switch a stream off and on: removal is tried first, and creation
                // follows only when it fails. A stream left removed is made again by
                // overwrite_streams in the next run.
                if (overlay_table_remove_stream(stream) != 0) {
                    overlay_table_create_stream(stream);
                }
                break;
            }
            default: {
                std::memset(&entry, 0, sizeof entry);
                entry.type = in.ConsumeIntegralInRange<uint32_t>(0, 7);
                entry.channel = in.ConsumeIntegralInRange<uint32_t>(0, 17);
                entry.stream = in.ConsumeIntegralInRange<int32_t>(-1, kStreams);
                entry.desc.priority = in.ConsumeIntegral<int8_t>();
                const int created = overlay_table_create_overlay(table, &entry);
                // Errors are expected, for instance when no slot is free, so only a handle above
                // the limit aborts.
                if (created > OVERLAY_MAX_HANDLES) {
                    std::abort();
                }
                break;
            }
        }
    }
    // Must come before drive_public, whose calls take this same lock themselves.
    overlay_table_unlock(table);
}

// The public calls map and lock the table themselves.
void drive_public(FuzzedDataProvider &in, const Setup &s) {
    const int steps = in.ConsumeIntegralInRange<int>(0, 12);
    for (int step = 0; step < steps; ++step) {
        const int32_t handle = pick_handle(in);
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                const int used = overlay_composed_get_nbr_overlays(handle);
                // Only a count above the limit is wrong; a negative error for a bad handle passes.
                if (used > MAX_NBR_COMPOSED_OVERLAYS) {
                    std::abort();
                }
                break;
            }
            case 1: {
                overlay_composed_text item;
                std::memset(&item, 0, sizeof item);
                std::snprintf(item.text, sizeof item.text, "fuzz");
                item.font_size = s.caps.min_font_size;
                overlay_composed_update_text(handle, in.ConsumeIntegralInRange<int32_t>(0, 33),
                                             &item);
                break;
            }
            case 2:
                overlay_composed_set_overlay_visibility(
                    handle, in.ConsumeIntegralInRange<int32_t>(0, 33), in.ConsumeBool());
                break;
            case 3:
                overlay_set_visibility(handle, in.ConsumeIntegralInRange<int32_t>(0, 1),
                                       in.ConsumeIntegralInRange<uint32_t>(0, 2));
                break;
            case 4: {
                overlay_image_desc image;
                std::memset(&image, 0, sizeof image);
                const std::string &path = s.image_paths[in.ConsumeIntegralInRange<int>(0, 1)];
                // Cuts an overlong path to the field and always ends it with a zero byte.
                std::snprintf(image.path, sizeof image.path, "%s", path.c_str());
                overlay_image_update(handle, &image);
                break;
            }
            case 5: {
                overlay_composed_text item;
                std::memset(&item, 0, sizeof item);
                item.font_size = s.caps.min_font_size;
                overlay_composed_add_text(handle, &item);
                // The index is drawn apart from the add, so the removal may hit the new item, an
                // older one or none.
                overlay_composed_remove_text(handle, in.ConsumeIntegralInRange<int32_t>(0, 33));
                break;
            }
            case 6: {
                overlay_text_desc text;
                std::memset(&text, 0, sizeof text);
                std::snprintf(text.text, sizeof text.text, in.ConsumeBool() ? "a" : "#t");
                text.font_size = s.caps.min_font_size;
                // Draws from the full finite range of float, so positions far outside any picture
                // occur, but not NaN or infinity.
                text.desc.position.x = in.ConsumeFloatingPoint<float>();
                text.desc.position_history_index = in.ConsumeIntegral<uint32_t>();
                overlay_text_update(handle, &text, in.ConsumeIntegralInRange<uint32_t>(0, 1));
                break;
            }
            case 7: {
                overlay_drm_info info;
                overlay_get_drm_info(handle, &info);
                break;
            }
            case 8: {
                overlay_desc desc;
                std::memset(&desc, 0, sizeof desc);
                // Small sizes, with zero among them, keep the cost of a run low while still trying
                // empty overlays.
                desc.width = in.ConsumeIntegralInRange<uint32_t>(0, 64);
                desc.height = in.ConsumeIntegralInRange<uint32_t>(0, 64);
                desc.buffer_count = in.ConsumeIntegralInRange<uint32_t>(0, 3);
                overlay_update(handle, &desc);
                break;
            }
            default:
                overlay_destroy(handle);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Setup &s = setup();
    // Aborting makes a broken environment show at the first input; returning 0 would let runs pass
    // without testing anything.
    if (!s.ok) {
        std::abort();
    }
    overlay_table *table = s.table;
    FuzzedDataProvider in(data, size);
    // The stages share one provider, so their order decides which input bytes each one gets, and
    // moving a stage changes what saved inputs do. Both overwrites come first so that the calls
    // start from this run's bytes rather than the last run's remains.
    overwrite_table(in, table);
    overwrite_streams(in);
    drive_registry(in, table);
    drive_public(in, s);
    return 0;
}
