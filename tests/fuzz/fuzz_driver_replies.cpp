// Any bytes as the camera driver's replies: the simulated driver serves
// every request of the driver layer, and then the fuzzer rewrites the reply
// (counts, kernel ids, offsets, sizes, whole payloads) or fails the request.
// The public calls and the driver layer's own calls run on top; they must
// never crash, index out of bounds, leak or map what the driver never gave.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camsim.h"
#include "table_peek.hpp"
#include "zanthe.h"

extern "C" {

// The creation retry sleeps up to 3.1 s while the driver answers EBUSY:
// here it must not.
int usleep(useconds_t) {
    // C linkage gives this the libc symbol's name, so calls linked into this program land here.
    // Returning 0 reports a completed sleep, and a retry loop goes straight on to its next
    // attempt.
    return 0;
}

}  // extern "C"

namespace {

constexpr uint32_t kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Positive errno values: rewrite_reply returns one to fail a request, while its 0 lets the request
// stand. EBUSY is the one that drives the creation retry.
constexpr int kErrors[] = {EBUSY, EINVAL, ENOMEM, EAGAIN, EIO, EFAULT};

// Runs in the middle of a library call and draws from the same provider as run_calls, so the bytes
// it takes shift what later calls receive. The sequence still depends on the input alone, which
// keeps a failing input reproducible.
int rewrite_reply(uint32_t, uint8_t *payload, uint32_t size, int *result, void *user) {
    auto &in = *static_cast<FuzzedDataProvider *>(user);
    if (in.remaining_bytes() == 0) {
        return 0;
    }
    // Bits 0-1 choose the action, bits 2-3 the number of patches less one, bit 6 replaces the
    // result and bit 7 keeps patched values small. For example 0xC9 replaces the result and
    // patches three words with values from 0 to 20.
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    if ((mode & 0x40) != 0) {
        *result = in.ConsumeIntegral<int>();
    }
    switch (mode & 3) {
        case 0:
            return 0;  // the reply as the driver made it
        case 1:
            // A few 32-bit fields: counts, ids, offsets and sizes are words.
            for (int patches = 1 + (mode >> 2 & 3); patches > 0 && size >= 4; --patches) {
                // The loop's size >= 4 test keeps size / 4 - 1 from wrapping below zero. Only
                // whole words are patched: with a size of 10 the index is 0 or 1, and bytes 8 and
                // 9 stay as they were.
                const uint32_t word = in.ConsumeIntegralInRange<uint32_t>(0, size / 4 - 1);
                // Small values can pass for real counts and ids and so get further into the
                // library; full-range ones try its limits.
                const uint32_t value = (mode & 0x80) != 0
                                           ? in.ConsumeIntegralInRange<uint32_t>(0, 20)
                                           : in.ConsumeIntegral<uint32_t>();
                std::memcpy(payload + 4 * word, &value, sizeof value);
            }
            return 0;
        case 2: {
            // ConsumeBytes returns no more than the input still holds, so near its end only the
            // front of the payload is replaced and the rest keeps the driver's bytes.
            const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
            if (!bytes.empty()) {
                std::memcpy(payload, bytes.data(), bytes.size());
            }
            return 0;
        }
        default:
            return kErrors[in.ConsumeIntegralInRange<size_t>(0, std::size(kErrors) - 1)];
    }
}

bool set_up() {
    // Evaluated once per process: the library stays initialised across inputs, and a failure is
    // remembered, so every later input returns early too.
    static const bool ready = [] {
        return camsim_reset() == 0 && overlay_init(nullptr) == 0 && overlay_add_stream(0) == 0;
    }();
    return ready;
}

overlay_desc raw_desc(FuzzedDataProvider &in) {
    overlay_desc desc{};
    desc.width = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    desc.height = in.ConsumeIntegralInRange<uint32_t>(0, 200);
    desc.buffer_count = in.ConsumeIntegralInRange<uint32_t>(0, 4);
    desc.format = kFormats[in.ConsumeIntegralInRange<size_t>(0, std::size(kFormats) - 1)];
    desc.scale = in.ConsumeBool() ? 1.0f : 2.0f;
    desc.position.x = static_cast<float>(in.ConsumeIntegralInRange<int>(0, 2000));
    desc.position.y = static_cast<float>(in.ConsumeIntegralInRange<int>(0, 2000));
    desc.position.coord_type = in.ConsumeBool() ? 2 : 0;
    // Type 2 positions are scaled to fractions from 0 to 1, so a drawn 500 becomes 0.25. The other
    // type keeps the whole number, which can lie well beyond the overlay's own size.
    if (desc.position.coord_type == 2) {
        desc.position.x /= 2000.0f;
        desc.position.y /= 2000.0f;
    }
    desc.create_mode = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    desc.submit_flag = in.ConsumeBool() ? 1 : 0;
    return desc;
}

overlay_text_desc text_desc(FuzzedDataProvider &in) {
    overlay_text_desc text{};
    // The text is passed as an argument and not as the format, so the %S reaches the descriptor
    // unexpanded.
    std::snprintf(text.text, sizeof text.text, "%s", in.ConsumeBool() ? "Gate %S" : "Gate");
    text.font_size = in.ConsumeIntegralInRange<int32_t>(16, 40);
    text.colors[0] = in.ConsumeIntegralInRange<uint32_t>(0, 6);
    text.colors[2] = in.ConsumeIntegralInRange<uint32_t>(0, 6);
    return text;
}

bool peek(int32_t handle, overlay_entry *entry) {
    return zt::peek_under_lock(handle, entry) == 0;
}

// About one pick in eight ignores the made handles and may fall just outside the valid range, on 0
// or OVERLAY_MAX_HANDLES + 1. Testing for an empty list first keeps made.size() - 1 from wrapping.
int32_t pick_handle(FuzzedDataProvider &in, const std::vector<int32_t> &made) {
    if (made.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        return in.ConsumeIntegralInRange<int32_t>(0, OVERLAY_MAX_HANDLES + 1);
    }
    return made[in.ConsumeIntegralInRange<size_t>(0, made.size() - 1)];
}

void run_calls(FuzzedDataProvider &in) {
    // Handles are added but never removed, so later picks can name an overlay that was already
    // destroyed.
    std::vector<int32_t> made;
    // The provider can also run dry inside a call, through the reply hook; the remaining draws
    // then give their lowest values.
    for (int calls = 0; calls < 24 && in.remaining_bytes() > 0; ++calls) {
        const uint32_t channel = in.ConsumeIntegralInRange<uint32_t>(0, 2);
        switch (in.ConsumeIntegralInRange<int>(0, 13)) {
            case 0: {
                overlay_desc desc = raw_desc(in);
                const int handle = overlay_create(&desc, channel, in.ConsumeBool() ? -1 : 0,
                                                  in.ConsumeBool() ? 1 : 0);
                if (handle > 0) {
                    made.push_back(handle);
                }
                break;
            }
            case 1: {
                overlay_text_desc text = text_desc(in);
                const int handle = overlay_text_create(&text, channel, -1, 1);
                if (handle > 0) {
                    made.push_back(handle);
                }
                break;
            }
            // Results are ignored here, since with such replies an error is a proper answer.
            case 2: {
                overlay_text_desc text = text_desc(in);
                overlay_text_update(pick_handle(in, made), &text, in.ConsumeBool() ? 1 : 0);
                break;
            }
            case 3: {
                overlay_desc desc = raw_desc(in);
                overlay_update(pick_handle(in, made), &desc);
                break;
            }
            case 4:
                overlay_set_visibility(pick_handle(in, made), in.ConsumeBool() ? 1 : 0, 0);
                break;
            case 5: {
                const int32_t handle = pick_handle(in, made);
                uint32_t buffer = 0;
                uint32_t fd = 0;
                const uint8_t exported = in.ConsumeBool() ? 1 : 0;
                if (overlay_get_buffer_handle(handle, &buffer, exported, &fd) == 0) {
                    overlay_submit_buffer(
                        handle, in.ConsumeBool() ? buffer : in.ConsumeIntegral<uint32_t>(), 0,
                        exported);
                }
                break;
            }
            case 6: {
                overlay_drm_info info{};
                overlay_get_drm_info(pick_handle(in, made), &info);
                break;
            }
            case 7: {
                uint32_t width = 0;
                uint32_t height = 0;
                overlay_get_max_resolution(channel, &width, &height);
                break;
            }
            case 8: {
                overlay_palette_entry entries[20] = {};
                // The upper bound equals the array's length, so the count never claims more
                // entries than exist.
                const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 20);
                for (uint32_t i = 0; i < count; ++i) {
                    entries[i].index = in.ConsumeIntegralInRange<uint32_t>(0, 20);
                    entries[i].bank = in.ConsumeIntegralInRange<uint32_t>(0, 4);
                    entries[i].color[0] = in.ConsumeIntegral<uint8_t>();
                    entries[i].color[1] = in.ConsumeIntegral<uint8_t>();
                }
                overlay_palette_set_color(oc_get_fd(static_cast<int32_t>(channel)), entries, count);
                break;
            }
            case 9: {
                uint32_t ids[10] = {};
                const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 10);
                for (uint32_t i = 0; i < count; ++i) {
                    ids[i] = in.ConsumeIntegralInRange<uint32_t>(0, 120);
                }
                const int fd = oc_get_fd(static_cast<int32_t>(channel));
                if (in.ConsumeBool()) {
                    o_encode_set_visible_map(fd, 0, ids, count);
                } else {
                    o_encode_rm_visible_map(fd, 0, ids, count);
                }
                break;
            }
            case 10:
                oc_force_refresh_overlays_for_channel(channel);
                break;
            case 11:
                o_get_overlay_by_tag(oc_get_fd(static_cast<int32_t>(channel)),
                                     in.ConsumeIntegral<uint32_t>());
                break;
            case 12: {
                // Draw as the library's own text paths do: the whole buffer
                // the entry says the driver made, then submit.
                overlay_entry entry{};
                if (!peek(pick_handle(in, made), &entry)) {
                    break;
                }
                // The channel comes from the entry, not from the one drawn above, so the
                // descriptor belongs to the overlay being drawn.
                const int fd = oc_get_fd(static_cast<int32_t>(entry.channel));
                uint32_t offset = 0;
                void *buffer = oc_get_overlay_buffer_internal(&entry, &offset, fd);
                if (buffer != nullptr && buffer != MAP_FAILED) {
                    // The length may stem from a rewritten reply. Filling all of it touches every
                    // byte the entry promises, so a mapping shorter than buffer_size shows up as a
                    // fault.
                    std::memset(buffer, 0x5a, entry.desc.buffer_size);
                    oc_submit_overlay_buffer_internal(&entry, buffer, offset, 0, fd);
                }
                break;
            }
            default:
                overlay_destroy(pick_handle(in, made));
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!set_up()) {
        return 0;
    }
    FuzzedDataProvider in(data, size);
    // The hook keeps a pointer to this local provider, so it has to be taken out before the
    // function returns.
    camsim_set_reply_hook(rewrite_reply, &in);
    run_calls(in);
    // Clean up with the driver's own replies: every overlay goes, and with
    // it every mapping and exported descriptor the library keeps.
    camsim_set_reply_hook(nullptr, nullptr);
    // Walks every handle instead of the list in run_calls, which is gone by now; results for
    // unused handles are ignored.
    for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        overlay_destroy(handle);
    }
    // set_up resets the simulator only once, so this reset is what gives the next input a fresh
    // one. It follows the destroys, which still need the driver's state.
    camsim_reset();
    return 0;
}
