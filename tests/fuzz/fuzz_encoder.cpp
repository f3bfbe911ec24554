// Any bytes as the shared main table and stream table an encoder follows:
// stream contexts are made over them, refreshed, write their visible map,
// describe their local slots, draw their texts into memory and set up
// encode requests frame by frame (also while another process scribbles over
// the entries in place, or cuts a table short under the context's mapping),
// and never crash or read outside a ring, an array or a text.  The
// simulated driver is linked: a context made on descriptor -1 runs only the
// encoder's own work, one made on the channel's descriptor also makes,
// draws, moves and scrolls kernel overlays.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "camsim.h"
#include "phrasemill.h"
#include "zanthe.h"

namespace {

struct Setup {
    bool ok = false;
    overlay_table *table = nullptr;
    overlay_stream_table *stream_table = nullptr;
    bool cut = false;  // a table was cut short: its lock and bytes are gone
};

// Fresh tables (also after an input that cut one short).
void make_tables(Setup &s) {
    if (s.ok) {
        overlay_table_unmap(s.table);
        overlay_table_unmap_stream(s.stream_table);
    }
    s.ok = false;
    s.cut = false;
    if (overlay_table_init() != 0 || overlay_table_create_stream(0) != 0) {
        return;
    }
    s.table = overlay_table_map();
    s.stream_table = overlay_table_map_stream(0);
    s.ok = s.table != MAP_FAILED && s.stream_table != MAP_FAILED;
}

Setup &setup() {
    static Setup once = [] {
        Setup s;
        make_tables(s);
        return s;
    }();
    if (once.cut) {
        make_tables(once);
    }
    return once;
}

void set_size(const char *name, off_t size) {
    const int fd = shm_open(name, O_RDWR, 0);
    if (fd >= 0) {
        (void)!ftruncate(fd, size);
        close(fd);
    }
}

// One slot's worth of fuzz bytes, repeated; each slot then takes its type,
// use flag and filter flag from the pattern too, so every kind of entry
// turns up with garbage inside.
void overwrite_slots(const std::vector<uint8_t> &bytes, overlay_table *table) {
    const std::vector<uint8_t> pattern = bytes.empty() ? std::vector<uint8_t>{0} : bytes;
    std::vector<uint8_t> slot(sizeof(overlay_table_slot));
    for (size_t i = 0; i < slot.size(); ++i) {
        slot[i] = pattern[i % pattern.size()];
    }
    for (size_t k = 0; k < OVERLAY_MAX_HANDLES; ++k) {
        overlay_table_slot &target = table->slots[k];
        std::memcpy(&target, slot.data(), slot.size());
        const uint8_t flags = pattern[k % pattern.size()] ^ static_cast<uint8_t>(k);
        target.in_use = flags % 3 == 0 ? 0 : 1;
        target.entry.type = flags % 9;
        target.entry.desc.ignore_type_filter = (flags & 0x80) != 0 ? 1 : 0;
    }
}

// Handle arrays that mostly name slots 0..15, and both version words.
void overwrite_header(FuzzedDataProvider &in, overlay_table *table,
                      overlay_stream_table *stream_table) {
    const std::vector<uint8_t> arrays = in.ConsumeBytes<uint8_t>(2 * 8 + 8);
    std::memset(table->source_handles, 0xFF, sizeof table->source_handles);
    std::memset(table->channel_handles, 0xFF, sizeof table->channel_handles);
    std::memset(stream_table->handles, 0xFF, sizeof stream_table->handles);
    auto place = [](uint8_t byte) {
        return static_cast<int8_t>(byte < 0xF0 ? byte % 16 : byte);  // a few wild values
    };
    for (size_t i = 0; i < arrays.size(); ++i) {
        const int8_t value = place(arrays[i]);
        if (i < 8) {
            table->channel_handles[0][i] = value;
        } else if (i < 16) {
            table->channel_handles[1][i - 8] = value;
        } else {
            stream_table->handles[i - 16] = value;
        }
    }
    table->table_version = in.ConsumeIntegral<uint32_t>();
    stream_table->populated = in.ConsumeIntegralInRange<uint32_t>(0, 2);
    stream_table->stream_version = in.ConsumeIntegral<uint32_t>();
}

// Reads what the encoder may read of a described slot.
void read_info(const overlay_info &info) {
    if ((info.type == 0) != (info.text_desc == nullptr)) {
        std::abort();
    }
    if (info.type > OVERLAY_TYPE_COMPOSED) {
        std::abort();
    }
    if (info.type == OVERLAY_TYPE_TEXT || info.type == OVERLAY_TYPE_MODIFIABLE_TEXT) {
        volatile size_t length = std::strlen(info.text_desc->text);
        (void)length;
    }
    if (info.text_desc != nullptr) {
        if (info.text_desc->desc.position_history_index >= OVERLAY_POSITION_HISTORY) {
            std::abort();
        }
    }
}

// Entries rewritten in place, as an in-place store does: no version moves,
// so only the per-frame copies see them.
void scribble_in_place(FuzzedDataProvider &in, overlay_table *table) {
    const size_t slot = in.ConsumeIntegralInRange<size_t>(0, 15);
    overlay_entry &entry = table->slots[slot].entry;
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(64);
    const size_t offset = in.ConsumeIntegralInRange<size_t>(0, sizeof entry - 1);
    const size_t length = std::min(bytes.size(), sizeof entry - offset);
    if (length != 0) {
        std::memcpy(reinterpret_cast<uint8_t *>(&entry) + offset, bytes.data(), length);
    }
    // Often where the per-frame pass reads: position, ring, index, visibility.
    if (in.ConsumeBool()) {
        entry.desc.position_history_index = in.ConsumeIntegral<uint32_t>();
        entry.desc.position.timestamp[in.ConsumeBool() ? 1 : 0] = in.ConsumeIntegral<uint64_t>();
        entry.desc.position.x = in.ConsumeFloatingPoint<float>();
        entry.visible = in.ConsumeIntegral<uint32_t>();
    }
}

// A frame: the request carries some overlay version, modifiers are
// expanded at some time or not at all.
void set_up_frame(FuzzedDataProvider &in, overlay_stream_context *context,
                  overlay_encode_request &request, phrasemill_context *formatter) {
    if (in.ConsumeBool()) {
        request.overlay_version = in.ConsumeIntegral<uint32_t>();
    }
    timeval time{};
    time.tv_sec = in.ConsumeIntegral<int32_t>();
    time.tv_usec = in.ConsumeIntegralInRange<int32_t>(0, 999999);
    const text_modifier_args args{formatter, &time};
    const int result =
        overlay_setup_in_encreq(context, &request, in.ConsumeBool() ? &args : nullptr);
    if (result != 0 && result != -1) {
        std::abort();
    }
}

// Another process cuts a table short while the context has it mapped, the
// context works through a few frames, and the table is made whole again
// (its bytes past the cut read as zeros from then on).
void cut_a_table(FuzzedDataProvider &in, Setup &s, overlay_stream_context *context,
                 overlay_encode_request &request, phrasemill_context *formatter) {
    const bool main_table = in.ConsumeBool();
    const char *name = main_table ? "/ovl_table" : "/ovl_strm_0";
    const auto whole =
        static_cast<off_t>(main_table ? sizeof(overlay_table) : sizeof(overlay_stream_table));
    const off_t lock_page = static_cast<off_t>(offsetof(overlay_table, lock)) / 4096 * 4096;
    const off_t sizes[] = {0, 1, 4096, main_table ? lock_page : 8, whole - 1};
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(sizes));
    const off_t size =
        pick < std::size(sizes) ? sizes[pick] : in.ConsumeIntegralInRange<off_t>(0, whole - 1);
    set_size(name, size);
    s.cut = true;
    for (int frames = in.ConsumeIntegralInRange<int>(1, 3); frames > 0; --frames) {
        if (in.ConsumeBool()) {
            const int result = overlay_get_entries(context);
            if (result < -1 || result > 1) {
                std::abort();
            }
        } else {
            set_up_frame(in, context, request, formatter);
        }
    }
    set_size(name, whole);
}

void drive_context(FuzzedDataProvider &in, Setup &s) {
    const uint32_t channel = in.ConsumeIntegralInRange<uint32_t>(0, 17);
    const uint32_t width = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 1920;
    const uint32_t height = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 1080;
    const bool with_driver = in.ConsumeBool();
    if (with_driver) {
        camsim_reset();
    }
    overlay_stream_context *context = overlay_stream_context_create(
        with_driver ? oc_get_fd(0) : -1, channel, 0, in.ConsumeIntegralInRange<uint32_t>(0, 4),
        width, height, in.ConsumeIntegralInRange<uint32_t>(0, 4000),
        in.ConsumeIntegralInRange<uint32_t>(0, 4000), in.ConsumeIntegralInRange<uint32_t>(0, 7));
    if (context == nullptr) {
        std::abort();
    }
    static phrasemill_context *const formatter = phrasemill_init(nullptr);
    overlay_encode_request request{};
    const int steps = in.ConsumeIntegralInRange<int>(1, 12);
    for (int step = 0; step < steps; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0: {
                const int result = overlay_get_entries(context);
                if (result < -1 || result > 1) {
                    std::abort();
                }
                for (int k = 0; result == 1 && k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
                    const int32_t handle = context->overlay_handles[k];
                    if (handle != OVERLAY_ERR_BAD_HANDLE &&
                        (handle < 1 || handle > OVERLAY_MAX_HANDLES)) {
                        std::abort();
                    }
                }
                break;
            }
            case 1:  // another process changes the table
                ++s.table->table_version;
                if (in.ConsumeBool()) {
                    ++s.stream_table->stream_version;
                }
                overwrite_slots(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64)),
                                s.table);
                break;
            case 2:
                _set_visible_map(context);
                break;
            case 3:
                read_info(overlay_stream_context_get_overlay_info(
                    context->local_overlays, in.ConsumeIntegralInRange<int32_t>(-2, 9)));
                break;
            case 4: {
                const int32_t index = in.ConsumeIntegralInRange<int32_t>(-1, 8);
                overlay_info info =
                    overlay_stream_context_get_overlay_info(context->local_overlays, index);
                overlay_text_desc scratch{};
                overlay_text_desc *desc = info.text_desc != nullptr ? info.text_desc : &scratch;
                std::string text;
                const bool own_text = in.ConsumeBool();
                if (own_text) {
                    text = in.ConsumeRandomLengthString(600);
                }
                const uint32_t format = in.ConsumeIntegralInRange<uint32_t>(0, 14);
                void *buffer = overlay_render_text_ext(
                    context, desc, own_text ? text.c_str() : nullptr, format, index);
                std::free(buffer);
                break;
            }
            case 5:  // the caller's own writes into the public record
                context->overlay_handles[in.ConsumeIntegralInRange<int>(0, 7)] =
                    in.ConsumeIntegral<int32_t>();
                break;
            case 6:
                _get_modifiable_text_context(context, in.ConsumeIntegralInRange<int32_t>(-1, 102),
                                             in.ConsumeIntegralInRange<uint32_t>(0, 14));
                break;
            case 7:
                scribble_in_place(in, s.table);
                break;
            case 10:
                cut_a_table(in, s, context, request, formatter);
                break;
            default:
                set_up_frame(in, context, request, formatter);
                break;
        }
    }
    overlay_stream_context_destroy(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup &s = setup();
    if (!s.ok) {
        std::abort();
    }
    FuzzedDataProvider in(data, size);
    overwrite_header(in, s.table, s.stream_table);
    overwrite_slots(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 256)), s.table);
    drive_context(in, s);
    return 0;
}
