// Colour palette: the colour index map, the default palette, the palette
// request bytes (always bank 1) and the public palette calls.
#include <cstdlib>

#include "driver_fixture.hpp"

namespace {

using namespace drv;
using Palette = DriverTest;

// Palette requests as the driver must receive them: index, bank 1, Y, Cb,
// Cr (full-range BT.601, worked out by hand), zero, the alpha terms and
// 255 minus each.
const Bytes kOrangeHalfAlphaAt9 = {9,    1,    0x97, 0x2b, 0xca, 0,    0x80,
                                   0x00, 0x80, 0x00, 0x7f, 0x00, 0x7f, 0x00};  // 0x80ff8000
// The alpha part is four little-endian 16-bit words: alpha twice, then 255 minus alpha twice.
// Opaque therefore gives 255, 255, 0, 0. Red's Cr works out at 128 + 127.5 = 255.5 and is held at
// 255 to fit its byte.
const Bytes kOpaqueRedAt2 = {2,    1,    0x4c, 0x55, 0xff, 0,    0xff,
                             0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};  // 0xffff0000
// Small components show the rounding: Y is 4.8 and becomes 5, Cb is 128.7 and becomes 0x81, Cr is
// 127.4 and becomes 0x7f.
const Bytes kOpaqueNearBlackAt5 = {5,    1,    0x05, 0x81, 0x7f, 0,    0xff,
                                   0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};  // 0xff040506

TEST(PaletteTables, ColourIndexesAndDefaultColours) {
    zt::log_clear();
    // The map is not the identity: 0 and 1 trade places, as do 3 and 5, and 6 jumps to 15.
    const int expected[7] = {1, 0, 2, 5, 4, 3, 15};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(palette_get_color_index(i), expected[i]) << i;
    }
    EXPECT_EQ(palette_get_color(palette_get_color_index(3)), 0x00000000u);
    EXPECT_EQ(palette_get_color(palette_get_color_index(2)), 0xffff0000u);
    EXPECT_EQ(palette_get_color(15), 0xff000000u);
    EXPECT_TRUE(zt::log_lines().empty());

    // 7 is the first value past the map. Its -1 is passed on to the colour lookup, which refuses
    // it with a message of its own.
    const int bad = palette_get_color_index(7);
    EXPECT_EQ(bad, -1);
    // The failure value has the same bits as opaque white, so the logged error is what tells the
    // two apart.
    EXPECT_EQ(palette_get_color(bad), 0xffffffffu);
    EXPECT_EQ(palette_get_color(16), 0xffffffffu);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{err("libzanthe: Not a valid overlay color\n"),
                                        err("libzanthe: Not a valid index\n"),
                                        err("libzanthe: Not a valid index\n")}));

    const uint32_t *table = nullptr;
    // Starts at a wrong value so that the 0 checked below must have been written by the call.
    int32_t first = 9;
    EXPECT_EQ(palette_get_default_argb(&table, &first), 16);
    // Compares addresses: the caller gets the library's own table, not a copy to free.
    EXPECT_EQ(table, static_palette);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(palette_has_multi_palette_support(), 0);
    EXPECT_EQ(oc_has_multi_palette_support(), 0);
    EXPECT_EQ(overlay_has_multi_palette_support(), 0);
}

TEST_F(Palette, SetColourWritesBankOne) {
    const int fd = device();
    // Bank 3 is asked for, yet the expected record carries bank 1.
    ASSERT_EQ(palette_set_color_argb(fd, 0x80ff8000u, 9, 3), 0);
    auto logged = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(sent(logged[0]), kOrangeHalfAlphaAt9);

    uint8_t record[14];
    std::memset(record, 0xee, sizeof record);
    const uint64_t converted = argb2aycbcr_palette(record, 0x80ff8000u);
    // The return value is record bytes 2 to 9 read as a little-endian word, Y lowest. Byte 5
    // counts as zero here although the record itself keeps its 0xee there.
    EXPECT_EQ(converted, 0x0080008000ca2b97u);
    Bytes filled(record, record + 14);
    Bytes expected = kOrangeHalfAlphaAt9;
    expected[0] = expected[1] = expected[5] = 0xee;  // left to the caller
    EXPECT_EQ(filled, expected);

    camsim_log_clear();
    // 16 is the first index out of range, and it is refused before any request goes out.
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
    // Each entry is colour, bank, index. The one with index 16 comes first, so the second is
    // written only if the loop carries on past it.
    const overlay_palette_entry entries[2] = {
        {{0xff, 0x00, 0xff, 0x00}, 2, 16}, {{0xff, 0xff, 0x00, 0x00}, 3, 2},  // opaque red
    };
    uint8_t inputs[OVERLAY_MAX_CHANNELS] = {};
    inputs[0] = 1;  // channel 0 has "/dev/camquad" of its own
    ASSERT_EQ(oc_overlay_init(inputs), 0);
    // Skipping is silent and still counts as success, unlike palette_set_color_argb, which logs an
    // error and returns -1 for index 16.
    EXPECT_EQ(overlay_palette_set_color(-1, entries, 2), 0);
    const auto logged = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(sent(logged[0]), kOpaqueRedAt2);
    EXPECT_EQ(logged[0].node, 0);  // written through channel 0's descriptor
    uint8_t raw[14];
    uint32_t argb = 0;
    // Reads the colour back from bank 1, although the entry named bank 3.
    ASSERT_EQ(camsim_palette_get(1, 2, raw, &argb), 0);
    EXPECT_EQ(Bytes(raw, raw + 14), kOpaqueRedAt2);
    EXPECT_EQ(overlay_palette_set_color(-1, entries, 0), 0);
    EXPECT_TRUE(zt::log_lines().empty());

    // A failed entry makes the call fail, and the others are still written.
    camsim_log_clear();
    // One armed failure hits the first entry, index 4. The simulator logs the failed request too,
    // hence two below.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_SET_PALETTE, 1, EIO), 0);
    const overlay_palette_entry both[2] = {{{0xff, 1, 2, 3}, 0, 4}, {{0xff, 4, 5, 6}, 0, 5}};
    EXPECT_EQ(oc_set_overlay_palette(-1, both, 2), -1);
    const auto tried = requests(CAMSIM_REQ_SET_PALETTE);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(sent(tried[1]), kOpaqueNearBlackAt5);
}

TEST(PaletteDefault, EntriesReadAlphaRedGreenBlue) {
    overlay_palette_entry *entries = nullptr;
    uint32_t count = 0;
    // The array is allocated for the caller, who releases it with free().
    ASSERT_EQ(overlay_palette_get_default(&entries, &count), 0);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(count, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, entries[i].color, 4);
        // The bytes lie in memory as A, R, G, B, so a little-endian load reverses them: red ff ff
        // 00 00 loads as 0x0000ffff and swaps back to 0xffff0000.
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
