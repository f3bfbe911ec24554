// Colour palette: the default palette, the colour indexes of texts, the
// conversion into the driver's palette entry and the public palette calls.
#include <cstdlib>

#include "common/log.hpp"
#include "driver/payloads.hpp"
#include "driver/request.hpp"
#include "korrinovl.h"
#include "zanthe.h"

namespace {

constexpr int32_t PALETTE_SIZE = 16;
// This platform has a single palette, always written as bank 1.
constexpr uint8_t PALETTE_BANK = 1;

// Palette index of each text colour index 0..6.
constexpr int COLOR_TO_PALETTE_INDEX[7] = {1, 0, 2, 5, 4, 3, 15};

}  // namespace

extern "C" {

// The highest byte of each word is `color[0]` of a public palette entry and the lowest is
// `color[3]`. Entries 1 and 15 hold the same value, so text colours 0 and 6 look alike by default.
const uint32_t static_palette[16] = {
    0xffffffff, 0xff000000, 0xffff0000, 0xff494949, 0x49000000, 0x00000000, 0xb6b6b6b6, 0x6d6d6d6d,
    0x24242424, 0xb6000000, 0xb6b60000, 0x49490000, 0xffb6b6b6, 0xffffb6b6, 0xffff4949, 0xff000000,
};

// Maps a text colour to its palette slot, for example 3 to slot 5. The parameter is unsigned, so a
// negative number passed in turns huge and is refused too.
int palette_get_color_index(uint32_t color_index) {
    if (color_index > 6) {
        ZLOG_ERR("Not a valid overlay color\n");
        return OVERLAY_ERR_GENERAL;
    }
    return COLOR_TO_PALETTE_INDEX[color_index];
}

// The value for a bad index equals entry 0, so a caller cannot tell the failure from the result.
uint32_t palette_get_color(int32_t palette_index) {
    if (palette_index < 0 || palette_index >= PALETTE_SIZE) {
        ZLOG_ERR("Not a valid index\n");
        return 0xffffffffu;
    }
    return static_palette[palette_index];
}

// Either output may be null. The table handed out is the static one, so the caller must not free
// it.
int palette_get_default_argb(const uint32_t **table, int32_t *first_index) {
    if (table != nullptr) {
        *table = static_palette;
    }
    if (first_index != nullptr) {
        *first_index = 0;
    }
    return PALETTE_SIZE;
}

int palette_has_multi_palette_support(void) {
    return 0;
}

// Converts one colour and, given a record, spreads the packed result over its fields: components
// in bits 0 to 23, alphas in bits 32 to 47 and 48 to 63. `record` must point to a PalettePayload
// or be null; its index and bank are left to the caller.
uint64_t argb2aycbcr_palette(void *record, uint32_t argb) {
    const uint64_t converted = korrinovl_palette_from_rgba(
        static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
    if (record != nullptr) {
        auto *payload = static_cast<zanthe::driver::PalettePayload *>(record);
        payload->component1 = static_cast<uint8_t>(converted);
        payload->component2 = static_cast<uint8_t>(converted >> 8);
        payload->component3 = static_cast<uint8_t>(converted >> 16);
        payload->alpha1 = static_cast<uint16_t>(converted >> 32);
        payload->alpha2 = static_cast<uint16_t>(converted >> 48);
        // The inverses are complements to 255: an alpha of 200 gives 55.
        payload->inverse_alpha1 = static_cast<uint16_t>(255 - payload->alpha1);
        payload->inverse_alpha2 = static_cast<uint16_t>(255 - payload->alpha2);
    }
    return converted;
}

// Writes one palette slot with one driver request. The caller's bank is ignored in favour of
// PALETTE_BANK, and a bad index is refused before anything is sent.
int palette_set_color_argb(int fd, uint32_t argb, uint8_t index, uint32_t /*bank*/) {
    zanthe::driver::PalettePayload payload{};
    if (index >= PALETTE_SIZE) {
        ZLOG_ERR("Invalid index when setting palette, must be < 16. Was %d.\n", index);
        return OVERLAY_ERR_GENERAL;
    }
    argb2aycbcr_palette(&payload, argb);
    payload.index = index;
    payload.bank = PALETTE_BANK;
    if (zanthe::driver::request<zanthe::driver::REQ_SET_PALETTE>(fd, payload).nonzero()) {
        ZLOG_ERR("Could not set palette color at index %d, bank %d.\n", index, PALETTE_BANK);
        return OVERLAY_ERR_GENERAL;
    }
    return OVERLAY_OK;
}

int o_set_overlay_palette(int /*fd*/, const overlay_palette_entry *entries, uint32_t count) {
    // A null list is fine only when it is also declared empty.
    if (entries == nullptr) {
        return count == 0 ? OVERLAY_OK : OVERLAY_ERR_GENERAL;
    }
    int result = OVERLAY_OK;
    for (uint32_t i = 0; i < count; ++i) {
        const overlay_palette_entry &entry = entries[i];
        // Such an entry is skipped without making the call fail. Testing before the narrowing cast
        // below matters: 256 would otherwise become slot 0.
        if (entry.index > 15) {
            continue;
        }
        const uint32_t argb = static_cast<uint32_t>(entry.color[0]) << 24 |
                              static_cast<uint32_t>(entry.color[1]) << 16 |
                              static_cast<uint32_t>(entry.color[2]) << 8 | entry.color[3];
        // One palette serves the whole driver: it is written through channel 0.
        if (palette_set_color_argb(oc_get_fd(0), argb, static_cast<uint8_t>(entry.index),
                                   entry.bank) < 0) {
            // The loop goes on after a failure, so later entries are still written and earlier
            // ones stay in place.
            result = OVERLAY_ERR_GENERAL;
        }
    }
    return result;
}

// ---- public palette calls ------------------------------------------------

int overlay_palette_set_color(int fd, const overlay_palette_entry *entries, uint32_t count) {
    // Passes through the common level to o_set_overlay_palette, which ignores `fd`.
    return oc_set_overlay_palette(fd, entries, count);
}

// On success the caller owns the calloc'ed array and releases it with free. On failure `*entries`
// is left untouched, though `*count` may already be set.
int overlay_palette_get_default(overlay_palette_entry **entries, uint32_t *count) {
    if (entries == nullptr || count == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    const uint32_t *table = nullptr;
    const int size = palette_get_default_argb(&table, nullptr);
    *count = static_cast<uint32_t>(size);
    if (size != PALETTE_SIZE) {
        return OVERLAY_ERR_GENERAL;
    }
    auto *out =
        static_cast<overlay_palette_entry *>(calloc(PALETTE_SIZE, sizeof(overlay_palette_entry)));
    if (out == nullptr) {
        return OVERLAY_ERR_GENERAL;
    }
    for (uint32_t i = 0; i < PALETTE_SIZE; ++i) {
        const uint32_t argb = table[i];
        // Reverses the packing in o_set_overlay_palette, so these entries can be handed back
        // unchanged: 0xffff4949 becomes ff, ff, 49, 49.
        out[i].color[0] = static_cast<uint8_t>(argb >> 24);
        out[i].color[1] = static_cast<uint8_t>(argb >> 16);
        out[i].color[2] = static_cast<uint8_t>(argb >> 8);
        out[i].color[3] = static_cast<uint8_t>(argb);
        out[i].bank = 0;
        out[i].index = i;
    }
    *entries = out;
    return OVERLAY_OK;
}

int overlay_has_multi_palette_support(void) {
    return oc_has_multi_palette_support();
}

}  // extern "C"
