// Composed frames: pixels where the overlays should put them, and PNG output.
#include <png.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver_fixture.hpp"
#include "korrinovl.h"
#include "zanthe_test.hpp"

namespace camtest {
namespace {

// The size of the source picture and of the frames made by frame(). at() multiplies by kWidth, so
// a frame of another width has to be indexed by hand.
constexpr uint32_t kWidth = 320, kHeight = 240;

::testing::AssertionResult near(uint32_t actual, uint32_t expected) {
    // Each of the four bytes, alpha included, may differ by 1 to allow for rounding in colour
    // conversion. Against 0xff20c040, 0xff21bf40 passes and 0xff22c040 fails. The bytes are
    // compared as int so that a negative difference does not wrap.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = (actual >> shift) & 0xff, e = (expected >> shift) & 0xff;
        if (std::abs(a - e) > 1) {
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is not 0x" << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

class ComposeTest : public DriverTest {
  protected:
    // Creates an overlay, fills its buffer with `bytes`, submits it and, for
    // a stream >= 0, adds it to that stream's visible map (an add request
    // names the whole map, so it carries the stream's earlier overlays too).
    uint32_t show(const Overlay &o, const std::vector<uint8_t> &bytes, int32_t stream) {
        // An id of 0 means that the creation failed; show() hands the same 0 on, which is why
        // callers compare its result with 0.
        const uint32_t id = create(o);
        GetBuffer got{};
        if (id == 0 || get_buffer(id, &got) != 0) {
            ADD_FAILURE() << "no overlay";
            return 0;
        }
        // The word 20 bytes into the buffer record at offset 56 is the size of the first buffer in
        // bytes; it bounds both the mapping and the copy.
        const size_t size = get<uint32_t>(got, 56 + 20);
        auto *pixels =
            static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                        static_cast<off_t>(offset_of(got))));
        EXPECT_NE(pixels, MAP_FAILED);
        // The shorter length wins: surplus bytes are dropped, and with too few the rest of the
        // buffer keeps what it held. The format cases below rely on this and supply only the first
        // pixels.
        std::memcpy(pixels, bytes.data(), bytes.size() < size ? bytes.size() : size);
        munmap(pixels, size);
        EXPECT_EQ(submit(id, got), 0);
        if (stream >= 0) {
            std::vector<uint32_t> &shown = shown_[stream];
            // `shown_` outlives camsim_reset(), so ids the simulator no longer knows are dropped
            // before the map is sent; otherwise the request would name overlays that are gone.
            std::erase_if(shown, [](uint32_t old) {  // gone with a reset
                camsim_overlay_info info;
                return camsim_overlay_get(old, &info) != 0;
            });
            shown.push_back(id);
            // The request is the stream number followed by eight ids: the last starts at 4 + 4 * 7
            // = 32 and ends at byte 36. Unused places stay 0, and overlays past the eighth are not
            // sent.
            std::array<uint8_t, 36> map{};
            put<uint32_t>(map, 0, static_cast<uint32_t>(stream));
            for (size_t i = 0; i < shown.size() && i < 8; ++i) {
                put<uint32_t>(map, 4 + 4 * i, shown[i]);
            }
            EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_MAP_ADD, map.data()), 0);
        }
        return id;
    }
    std::map<int32_t, std::vector<uint32_t>> shown_;

    std::vector<uint32_t> frame(uint32_t channel, uint32_t stream) {
        std::vector<uint32_t> argb(kWidth * kHeight);
        EXPECT_EQ(camsim_compose_frame(channel, stream, kWidth, kHeight, argb.data()), 0);
        return argb;
    }

    static uint32_t at(const std::vector<uint32_t> &f, uint32_t x, uint32_t y) {
        return f[y * kWidth + x];
    }

    // Appends each word with its lowest byte first, so 0x80ff0000 becomes 00 00 ff 80, the order
    // of ARGB8888 pixels in the buffer. The return value carries nothing.
    static uint32_t argb_words(std::initializer_list<uint32_t> words, std::vector<uint8_t> *out) {
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) {
                out->push_back(static_cast<uint8_t>(w >> (8 * i)));
            }
        }
        return 0;
    }
};

TEST_F(ComposeTest, PaletteAndArgbOverlaysLandWhereTheyArePlaced) {
    const std::vector<uint32_t> background = frame(0, 0);
    const uint32_t bar0 = at(background, 0, 0);
    EXPECT_EQ(bar0 >> 24, 0xffu);

    // A custom palette colour at index 3 of the bank the driver shows.
    const uint64_t green = korrinovl_palette_from_rgba(0xff, 0x20, 0xc0, 0x40);
    std::array<uint8_t, 14> entry{};
    entry[0] = 3;
    entry[1] = 1;
    // The 64-bit colour is spread over the entry: bits 0 to 15 go to bytes 2 and 3, bits 16 to 23
    // to byte 4, bits 32 to 47 to bytes 6 and 7, and bits 48 to 63 to bytes 8 and 9. Bits 24 to 31
    // are not carried.
    entry[2] = static_cast<uint8_t>(green);
    entry[3] = static_cast<uint8_t>(green >> 8);
    entry[4] = static_cast<uint8_t>(green >> 16);
    put<uint16_t>(entry, 6, static_cast<uint16_t>(green >> 32));
    put<uint16_t>(entry, 8, static_cast<uint16_t>(green >> 48));
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SET_PALETTE, entry.data()), 0);

    // 4-bit, 8 x 2 at the frame's centre in normalised units: row 0 red,
    // transparent, red, ...; row 1 custom green.
    Overlay palette;
    palette.format = CAMSIM_FMT_R4;
    palette.width = 8;
    palette.height = 2;
    palette.coord_type = 2;
    // Normalised units run to 16384 for the full width or height: 8192 * 320 / 16384 = 160 and
    // 4096 * 240 / 16384 = 60. The anchor then moves the left edge 2 pixels back, to 158.
    palette.x = 8192;
    palette.y = 4096;
    palette.anchor_x = 2;
    // The high nibble is the left pixel, so 0x25 is index 2 (red) followed by index 5
    // (transparent). Four bytes make one row of eight pixels.
    std::vector<uint8_t> nibbles = {0x25, 0x25, 0x25, 0x25, 0x33, 0x33, 0x33, 0x33};
    ASSERT_NE(show(palette, nibbles, 0), 0u);

    // ARGB, 10 x 10 at (20, 30) in pixels, anchored at its centre: opaque
    // blue with a half-transparent red top-left pixel.
    Overlay argb;
    argb.width = 10;
    argb.height = 10;
    argb.x = 20;
    argb.y = 30;
    argb.anchor_x = 5;
    argb.anchor_y = 5;
    std::vector<uint8_t> words;
    argb_words({0x80ff0000}, &words);
    // Starts at 1 because the half-transparent pixel is already in place: 1 + 99 words fill the 10
    // x 10 overlay.
    for (int i = 1; i < 100; ++i) {
        argb_words({0xff0000ff}, &words);
    }
    ASSERT_NE(show(argb, words, 0), 0u);

    const std::vector<uint32_t> f = frame(0, 0);
    // Palette overlay: left edge at 160 - 2, top at 60.
    EXPECT_TRUE(near(at(f, 158, 60), 0xffff0000));
    EXPECT_EQ(at(f, 159, 60), at(background, 159, 60));  // index 5: transparent
    EXPECT_TRUE(near(at(f, 164, 60), 0xffff0000));
    EXPECT_TRUE(near(at(f, 158, 61), 0xff20c040));
    EXPECT_TRUE(near(at(f, 165, 61), 0xff20c040));
    EXPECT_EQ(at(f, 157, 60), at(background, 157, 60));
    EXPECT_EQ(at(f, 166, 61), at(background, 166, 61));
    EXPECT_EQ(at(f, 158, 62), at(background, 158, 62));
    EXPECT_EQ(at(f, 158, 59), at(background, 158, 59));

    // ARGB overlay: covers (15..24, 25..34); its first pixel blended.
    const uint32_t under = at(background, 15, 25);
    // Source-over with alpha 128, which leaves 127 of 255 for the background; adding 127 before
    // the division rounds to nearest. Over a background value of 192, red becomes (32640 + 24384 +
    // 127) / 255 = 224, and green and blue become (24384 + 127) / 255 = 96.
    const uint32_t blended =
        0xff000000 | ((((0xff * 128) + ((under >> 16) & 0xff) * 127 + 127) / 255) << 16) |
        ((((under >> 8) & 0xff) * 127 + 127) / 255) << 8 | (((under & 0xff) * 127 + 127) / 255);
    EXPECT_TRUE(near(at(f, 15, 25), blended));
    EXPECT_NE(at(f, 15, 25), under);
    EXPECT_EQ(at(f, 16, 25), 0xff0000ffu);
    EXPECT_EQ(at(f, 24, 34), 0xff0000ffu);
    // Just outside the rectangle the pattern must be untouched: these three points lie one pixel
    // to the left, to the right and below.
    EXPECT_EQ(at(f, 14, 25), at(background, 14, 25));
    EXPECT_EQ(at(f, 25, 34), at(background, 25, 34));
    EXPECT_EQ(at(f, 24, 35), at(background, 24, 35));

    // Another stream or channel does not show them.
    EXPECT_EQ(frame(0, 1), background);
    EXPECT_EQ(frame(1, 0), background);
}

TEST_F(ComposeTest, SourceOverlaysAndOrder) {
    Overlay source;
    source.width = 4;
    source.height = 4;
    source.on_source = 1;
    std::vector<uint8_t> white;
    for (int i = 0; i < 16; ++i) {
        argb_words({0xffffffff}, &white);
    }
    // Stream -1 skips the visible map. A source overlay is switched on by its own request instead,
    // with the id in the first word and 1 in byte 4.
    const uint32_t id = show(source, white, -1);
    EXPECT_EQ(at(frame(0, 3), 1, 1), at(frame(0, 9), 1, 1));  // hidden: the pattern
    std::array<uint8_t, 8> visible{};
    put<uint32_t>(visible, 0, id);
    visible[4] = 1;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SOURCE_SHOW, visible.data()), 0);
    EXPECT_EQ(at(frame(0, 3), 1, 1), 0xffffffffu);  // in every stream
    EXPECT_EQ(at(frame(0, 9), 3, 3), 0xffffffffu);

    // A stream overlay is drawn over the source picture; upscaled, it covers
    // twice its size.
    Overlay stream;
    stream.width = 1;
    stream.height = 1;
    stream.x = 2;
    stream.y = 2;
    // Upscaling doubles the size but not the position: the single pixel at (2, 2) covers columns
    // and rows 2 to 3, so (3, 3) is black while (3, 1) still shows the white source overlay.
    stream.upscale = 1;
    std::vector<uint8_t> black;
    argb_words({0xff000000}, &black);
    ASSERT_NE(show(stream, black, 3), 0u);
    const std::vector<uint32_t> f = frame(0, 3);
    EXPECT_EQ(at(f, 1, 1), 0xffffffffu);
    EXPECT_EQ(at(f, 2, 2), 0xff000000u);
    EXPECT_EQ(at(f, 3, 3), 0xff000000u);
    EXPECT_EQ(at(f, 3, 1), 0xffffffffu);
}

// A stream at half the source size: source overlays shrink with the source
// picture, the stream's own overlays keep their size.
TEST_F(ComposeTest, ScaledFrameShrinksTheSourcePictureOnly) {
    Overlay source;
    source.width = 4;
    source.height = 4;
    source.x = 8;
    source.y = 8;
    source.on_source = 1;
    std::vector<uint8_t> white;
    for (int i = 0; i < 16; ++i) {
        argb_words({0xffffffff}, &white);
    }
    const uint32_t id = show(source, white, -1);
    std::array<uint8_t, 8> visible{};
    put<uint32_t>(visible, 0, id);
    visible[4] = 1;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SOURCE_SHOW, visible.data()), 0);
    Overlay own;
    own.width = 1;
    own.height = 1;
    own.x = 10;
    own.y = 10;
    std::vector<uint8_t> black;
    argb_words({0xff000000}, &black);
    ASSERT_NE(show(own, black, 3), 0u);

    const uint32_t w = kWidth / 2, h = kHeight / 2;
    // This frame is w pixels wide, so the checks below index it with w; at() would pick the wrong
    // rows.
    std::vector<uint32_t> f(w * h);
    ASSERT_EQ(camsim_compose_scaled_frame(0, 3, kWidth, kHeight, w, h, f.data()), 0);
    // The 4 x 4 overlay at (8, 8) halves to 2 x 2 at (4, 4). The points (3, 3) and (6, 6) are its
    // nearest diagonal neighbours and must show the pattern.
    EXPECT_EQ(f[4 * w + 4], 0xffffffffu);  // source pixels 8..11 become 4..5
    EXPECT_EQ(f[5 * w + 5], 0xffffffffu);
    EXPECT_EQ(f[3 * w + 3], 0xffc0c0c0u);  // the first colour bar
    EXPECT_EQ(f[6 * w + 6], 0xffc0c0c0u);
    EXPECT_EQ(f[10 * w + 10], 0xff000000u);  // one pixel, at the stream's own (10, 10)
    EXPECT_EQ(f[10 * w + 11], 0xffc0c0c0u);
    // Column 150 of 160 stands for source column 300 of 320. A pattern that was cropped instead of
    // scaled would show the colour of source column 150 here.
    EXPECT_EQ(f[0 * w + 150], 0xff101010u);  // the last bar, as wide as in the source

    // Enlarging is refused. The refusal has to come before any pixel is written, because `f` has
    // room for 160 * 120 words and not for 320 * 240.
    EXPECT_EQ(camsim_compose_scaled_frame(0, 3, w, h, kWidth, kHeight, f.data()), -1);
}

TEST_F(ComposeTest, EveryDriverFormatIsDecoded) {
    // The alpha of `second` chooses the check: 0 expects the untouched pattern, 0xff the colour
    // itself, and anything between a blend.
    struct Case {
        const char *what;
        uint32_t format;
        std::vector<uint8_t> bytes;  // pixels 0 and 1 of a 2 x 2 overlay
        uint32_t first;
        uint32_t second;  // 0: the pattern shows through
    };
    // Multi-byte pixels are little-endian. In ARGB1555, 00 fc is 0xfc00, opaque red, and 1f 7c is
    // 0x7c1f, whose alpha bit is clear. In ARGB4444, 0f 8f is 0x8f0f: alpha 8, red f, green 0,
    // blue f, which widens to 0x88ff00ff. R1 takes the top bit first, so 0x80 is a 1 and then a 0.
    const std::vector<Case> cases = {
        {"R1", CAMSIM_FMT_R1, {0x80}, 0xffff00ff, 0xff00ff00},
        {"R4", CAMSIM_FMT_R4, {0x01}, 0xffffffff, 0xff000000},
        {"R8", CAMSIM_FMT_R8, {2, 200}, 0xffff0000, 0},
        {"ARGB1555", CAMSIM_FMT_ARGB1555, {0x00, 0xfc, 0x1f, 0x7c}, 0xffff0000, 0},
        {"ARGB4444", CAMSIM_FMT_ARGB4444, {0xf0, 0xf0, 0x0f, 0x8f}, 0xff00ff00, 0x88ff00ff},
        {"NV12", CAMSIM_FMT_NV12, {0x10, 0x80}, 0xff101010, 0xff808080},
    };
    const std::vector<uint32_t> background = frame(0, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case draws at the same place, so the overlay of the case before has to go first.
        ASSERT_EQ(camsim_reset(), 0);
        Overlay o;
        o.format = c.format;
        o.width = 2;
        o.height = 2;
        o.x = 100;
        o.y = 100;
        // The two colours of the R1 case: a 0 bit shows the first and a 1 bit the second.
        o.format_extra[0] = 0xff00ff00;
        o.format_extra[1] = 0xffff00ff;
        ASSERT_NE(show(o, c.bytes, 5), 0u);
        const std::vector<uint32_t> f = frame(0, 5);
        EXPECT_TRUE(near(at(f, 100, 100), c.first));
        if (c.second == 0) {
            EXPECT_EQ(at(f, 101, 100), at(background, 101, 100));
        } else if ((c.second >> 24) == 0xff) {
            EXPECT_TRUE(near(at(f, 101, 100), c.second));
        } else {
            // For a partly transparent pixel it is enough that the result is neither the plain
            // background nor the opaque colour; the exact arithmetic is checked in the placement
            // test.
            EXPECT_NE(at(f, 101, 100), at(background, 101, 100));
            EXPECT_NE(at(f, 101, 100), c.second | 0xff000000);
        }
    }
}

TEST_F(ComposeTest, LayerPixelsAreReadABandOfRowsAtATime) {
    Overlay o;
    o.format = CAMSIM_FMT_ARGB8888;
    o.width = 16;
    o.height = 4;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 16 * 4; ++i) {
        // The low bits number the pixels, so a value read back tells which pixel it came from.
        // Alpha 0x80 also shows that the colours are not multiplied by alpha on the way.
        argb_words({0x80000000U | i}, &bytes);  // pixel i of the overlay holds i
    }
    ASSERT_NE(show(o, bytes, 5), 0u);
    camsim_layer layer{};
    uint32_t palette[CAMSIM_PALETTE_SIZE];
    ASSERT_EQ(camsim_frame_layers(0, 5, &layer, 1, palette), 1);
    ASSERT_EQ(layer.info.pitch, 64u);  // rows as the bytes were laid out

    std::vector<uint32_t> rows(2 * 16, 0);
    // Both the capacity and the result count pixels, not bytes: 2 rows of 16 make 32. Reading from
    // row 1 must begin with pixel 16 (0x10) and end with pixel 47 (0x2f).
    ASSERT_EQ(camsim_layer_argb_rows(&layer, palette, 1, 2, rows.data(), 32), 32);
    EXPECT_EQ(rows.front(), 0x80000010U);  // row 1, pixel 0
    EXPECT_EQ(rows.back(), 0x8000002fU);   // row 2, pixel 15
    struct Refused {
        const char *what;
        uint32_t first_row, count, capacity;
    };
    // Each case breaks one limit: rows 3 and 4 of an overlay that ends at row 3, a count of zero,
    // and 31 places for 32 pixels.
    for (const Refused &r : {Refused{"rows past the last", 3, 2, 32}, Refused{"no rows", 0, 0, 32},
                             Refused{"too little room", 0, 2, 31}}) {
        SCOPED_TRACE(r.what);
        // Cleared for each case so that EINVAL left by the one before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(
            camsim_layer_argb_rows(&layer, palette, r.first_row, r.count, rows.data(), r.capacity),
            -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Returns RGBA bytes row by row, or an empty vector when the file cannot be read; `width` and
// `height` are then left as they were.
std::vector<uint8_t> read_png(const std::string &path, uint32_t *width, uint32_t *height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    // Has to be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it; libpng
    // converts the file to this format while reading.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST_F(ComposeTest, FramesAreWrittenAsRgbaPng) {
    const std::string path = zt::scratch_dir() + "/tiny.png";
    // Pixels of low alpha are the telling ones: 0x01020304 would lose its colour if the writer
    // multiplied by alpha, and the test wants every word back exactly.
    const uint32_t argb[6] = {0xff102030, 0x80405060, 0x00000000,
                              0xffffffff, 0x01020304, 0xfffefdfc};
    ASSERT_EQ(camsim_write_png(path.c_str(), argb, 3, 2), 0);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgba = read_png(path, &width, &height);
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    for (int i = 0; i < 6; ++i) {
        // Puts the file's R, G, B, A bytes back into an ARGB word: byte 3 is the top byte and byte
        // 0 comes next.
        const uint32_t back = (uint32_t{rgba[4 * i + 3]} << 24) | (uint32_t{rgba[4 * i]} << 16) |
                              (uint32_t{rgba[4 * i + 1]} << 8) | rgba[4 * i + 2];
        EXPECT_EQ(back, argb[i]) << i;
    }
    EXPECT_EQ(camsim_write_png("/nonexistent/dir/x.png", argb, 3, 2), -1);

    Overlay o;
    o.width = 1;
    o.height = 1;
    o.x = 7;
    o.y = 3;
    std::vector<uint8_t> red;
    argb_words({0xffff0000}, &red);
    ASSERT_NE(show(o, red, 2), 0u);
    const std::string snap = zt::scratch_dir() + "/snap.png";
    ASSERT_EQ(camsim_snapshot(0, 2, kWidth, kHeight, snap.c_str()), 0);
    const std::vector<uint8_t> shot = read_png(snap, &width, &height);
    ASSERT_EQ(shot.size(), kWidth * kHeight * 4);
    // Row 3, column 7 at four bytes a pixel: (3 * 320 + 7) * 4 = 3868.
    const size_t pixel = (3 * kWidth + 7) * 4;
    EXPECT_EQ(shot[pixel], 0xff);
    EXPECT_EQ(shot[pixel + 1], 0);
    EXPECT_EQ(shot[pixel + 2], 0);
}

}  // namespace
}  // namespace camtest
