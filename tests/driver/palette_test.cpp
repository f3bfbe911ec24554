// Colour palette: the colour index map, the default palette, the palette
// request bytes (always bank 1) and the public palette calls.
#include <cstdlib>

#include "driver_fixture.hpp"
#include "korrinovl.h"

namespace {

using namespace drv;
using Palette = DriverTest;

// The 14 request bytes expected for `argb` at `index`.
Bytes palette_request(uint32_t argb, uint8_t index) {
    const uint64_t c = korrinovl_palette_from_rgba(
        static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
    Bytes out(14, 0);
    put<uint8_t>(out, 0, index);
    put<uint8_t>(out, 1, 1);
    put<uint8_t>(out, 2, static_cast<uint8_t>(c));
    put<uint8_t>(out, 3, static_cast<uint8_t>(c >> 8));
    put<uint8_t>(out, 4, static_cast<uint8_t>(c >> 16));
    const auto a1 = static_cast<uint16_t>(c >> 32);
    const auto a2 = static_cast<uint16_t>(c >> 48);
    put<uint16_t>(out, 6, a1);
    put<uint16_t>(out, 8, a2);
    put<uint16_t>(out, 10, static_cast<uint16_t>(255 - a1));
    put<uint16_t>(out, 12, static_cast<uint16_t>(255 - a2));
    return out;
}

TEST(PaletteTables, ColourIndexesAndDefaultColours) {
    zt::log_clear();
    const int expected[7] = {1, 0, 2, 5, 4, 3, 15};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(palette_get_color_index(i), expected[i]) << i;
    }
    EXPECT_EQ(palette_get_color(palette_get_color_index(3)), 0x00000000u);
    EXPECT_EQ(palette_get_color(palette_get_color_index(2)), 0xffff0000u);
    EXPECT_EQ(palette_get_color(15), 0xff000000u);
    EXPECT_TRUE(zt::log_lines().empty());

    const int bad = palette_get_color_index(7);
    EXPECT_EQ(bad, -1);
    EXPECT_EQ(palette_get_color(bad), 0xffffffffu);
    EXPECT_EQ(palette_get_color(16), 0xffffffffu);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{err("libzanthe: Not a valid overlay color\n"),
                                        err("libzanthe: Not a valid index\n"),
                                        err("libzanthe: Not a valid index\n")}));

    const uint32_t *table = nullptr;
    int32_t first = 9;
    EXPECT_EQ(palette_get_default_argb(&table, &first), 16);
    EXPECT_EQ(table, static_palette);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(palette_has_multi_palette_support(), 0);
    EXPECT_EQ(oc_has_multi_palette_support(), 0);
    EXPECT_EQ(overlay_has_multi_palette_support(), 0);
}

TEST_F(Palette, SetColourWritesBankOne) {
    const int fd = device();
    ASSERT_EQ(palette_set_color_argb(fd, 0x80ff8000u, 9, 3), 0);
    auto logged = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(sent(logged[0]), palette_request(0x80ff8000u, 9));

    uint8_t record[14];
    std::memset(record, 0xee, sizeof record);
    const uint64_t converted = argb2aycbcr_palette(record, 0x80ff8000u);
    EXPECT_EQ(converted, korrinovl_palette_from_rgba(0x80, 0xff, 0x80, 0x00));
    Bytes filled(record, record + 14);
    Bytes expected = palette_request(0x80ff8000u, 9);
    expected[0] = expected[1] = expected[5] = 0xee;  // left to the caller
    EXPECT_EQ(filled, expected);

    camsim_log_clear();
    EXPECT_EQ(palette_set_color_argb(fd, 0xffffffffu, 16, 1), -1);
    EXPECT_EQ(camsim_log_count(), 0u);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_SET_PALETTE, 1, EIO), 0);
    EXPECT_EQ(palette_set_color_argb(fd, 0xffffffffu, 3, 0), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  err("libzanthe: Invalid index when setting palette, must be < 16. Was 16.\n"),
                  err("libzanthe: Could not set palette color at index 3, bank 1.\n")}));
}

TEST_F(Palette, PublicSetSkipsIndexesAboveFifteen) {
    const overlay_palette_entry entries[2] = {
        {{0xff, 0x00, 0xff, 0x00}, 2, 16}, {{0xff, 0xff, 0x00, 0x00}, 3, 2},  // opaque red
    };
    uint8_t inputs[OVERLAY_MAX_CHANNELS] = {};
    inputs[0] = 1;  // channel 0 has "/dev/camquad" of its own
    ASSERT_EQ(oc_overlay_init(inputs), 0);
    EXPECT_EQ(overlay_palette_set_color(-1, entries, 2), 0);
    const auto logged = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(sent(logged[0]), palette_request(0xffff0000u, 2));
    EXPECT_EQ(logged[0].node, 0);  // written through channel 0's descriptor
    uint8_t raw[14];
    uint32_t argb = 0;
    ASSERT_EQ(camsim_palette_get(1, 2, raw, &argb), 0);
    EXPECT_EQ(Bytes(raw, raw + 14), palette_request(0xffff0000u, 2));
    EXPECT_EQ(overlay_palette_set_color(-1, entries, 0), 0);
    EXPECT_TRUE(zt::log_lines().empty());

    // A failed entry makes the call fail, and the others are still written.
    camsim_log_clear();
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_SET_PALETTE, 1, EIO), 0);
    const overlay_palette_entry both[2] = {{{0xff, 1, 2, 3}, 0, 4}, {{0xff, 4, 5, 6}, 0, 5}};
    EXPECT_EQ(oc_set_overlay_palette(-1, both, 2), -1);
    const auto tried = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(sent(tried[1]), palette_request(0xff040506u, 5));
}

TEST(PaletteDefault, EntriesReadAlphaRedGreenBlue) {
    overlay_palette_entry *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(overlay_palette_get_default(&entries, &count), 0);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(count, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, entries[i].color, 4);
        EXPECT_EQ(__builtin_bswap32(word), static_palette[i]) << i;
        EXPECT_EQ(entries[i].bank, 0u);
        EXPECT_EQ(entries[i].index, i);
    }
    EXPECT_EQ(entries[2].color[0], 0xff);  // red: alpha first
    EXPECT_EQ(entries[2].color[1], 0xff);
    EXPECT_EQ(entries[2].color[2], 0x00);
    free(entries);
    EXPECT_EQ(overlay_palette_get_default(nullptr, &count), -1);
}

}  // namespace
