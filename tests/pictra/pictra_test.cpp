// Overlay image files: header checks, plain and scaled loading, bad files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ovl_file.hpp"
#include "pictra.h"

using zt::argb;
using zt::ovl_bytes;
using zt::Picture;
using zt::write_ovl_file;
using zt::write_picture;

namespace {

// Fill value for buffers before a load. None of the pixels expected below equals it, so a word
// that still holds it afterwards was not written, and a refused load can be shown to have left its
// buffer alone.
constexpr uint32_t kGuard = 0xdeadbeef;

// Loads at the scaled size into a buffer followed by guard words.
std::vector<uint32_t> load_scaled(const std::string &path, uint32_t sw, uint32_t sh, uint32_t bw,
                                  uint32_t bh, uint32_t w, uint32_t h) {
    // Four words more than the picture needs, so that a small overrun lands in memory the vector
    // owns and shows up as a changed guard.
    std::vector<uint32_t> buffer(size_t{w} * h + 4, kGuard);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a vector.
    EXPECT_EQ(libpictra_load_and_scale_overlay_image(path.c_str(), sw, sh, bw, bh, buffer.data()),
              0);
    for (size_t i = size_t{w} * h; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "written past the picture";
    }
    // Drops the guards, so that callers can compare the result with a plain list of pixels.
    buffer.resize(size_t{w} * h);
    return buffer;
}

// The alphas include 0, 1, 77, 128 and 255, and the clear pixel has a colour of its own (200, 100,
// 50). A plain load must hand these words back unchanged, so it may neither premultiply nor blank
// the colour under alpha 0.
Picture plain_3x2() {
    Picture picture;
    picture.width = 3;
    picture.height = 2;
    picture.pixels = {argb(255, 1, 2, 3),     argb(0, 200, 100, 50), argb(128, 9, 8, 7),
                      argb(255, 255, 255, 0), argb(1, 0, 0, 255),    argb(77, 66, 55, 44)};
    return picture;
}

TEST(PictraLoad, PlainFileFillsExactlyItsPixels) {
    const Picture picture = plain_3x2();
    const std::string path = write_picture("plain.ovl", picture);

    uint32_t w = 0, h = 0;
    ASSERT_EQ(libpictra_get_overlay_dimensions(path.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_FALSE(libpictra_is_scalable(path.c_str()));
    // A plain file keeps its size in any stream and under any bound.
    ASSERT_EQ(libpictra_get_scaled_overlay_dimensions(path.c_str(), 640, 360, 1, 1, &w, &h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);

    // Six pixels and two guard words: the unbounded loader is told no buffer size, so the guard is
    // what shows that it stopped after the sixth pixel.
    std::vector<uint32_t> buffer(6 + 2, kGuard);
    ASSERT_EQ(libpictra_load_overlay_image(path.c_str(), buffer.data()), 0);
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + 6), picture.pixels);
    EXPECT_EQ(buffer[6], kGuard);
    // The scaling loader takes plain files too; the 640x360 stream must not change the result.
    EXPECT_EQ(load_scaled(path, 640, 360, 0, 0, 3, 2), picture.pixels);
}

TEST(PictraLoad, BoundedLoadRefusesASmallBuffer) {
    const Picture picture = plain_3x2();
    const std::string path = write_picture("plain.ovl", picture);
    std::vector<uint32_t> buffer(6, kGuard);
    // Six pixels of 4 bytes need 24 bytes, so 23 is one too few. The limit counts bytes, not
    // pixels, and the refusal has to come before the first pixel is stored, because the next check
    // finds the guards in place.
    EXPECT_EQ(libpictra_load_overlay_image_bounded(path.c_str(), buffer.data(), 23), -4);
    EXPECT_EQ(buffer, std::vector<uint32_t>(6, kGuard));
    ASSERT_EQ(libpictra_load_overlay_image_bounded(path.c_str(), buffer.data(), 24), 0);
    EXPECT_EQ(buffer, picture.pixels);

    // One pixel made for a 10x10 stream. A 200x200 stream is twenty times as large on each side,
    // so the picture becomes 20x20.
    const std::string scalable = write_picture("s.ovl", {.flags = 1,
                                                         .width = 1,
                                                         .height = 1,
                                                         .reference_width = 10,
                                                         .reference_height = 10,
                                                         .pixels = {argb(255, 1, 1, 1)}});
    // 20x20 needs 1600 bytes.
    std::vector<uint32_t> big(400, kGuard);
    EXPECT_EQ(libpictra_load_and_scale_overlay_image_bounded(scalable.c_str(), 200, 200, 0, 0,
                                                             big.data(), 1599),
              -4);
    // The room needed follows from the scaled size and not from the single pixel in the file, and
    // it is checked before anything is written.
    EXPECT_EQ(big[0], kGuard);
    EXPECT_EQ(libpictra_load_and_scale_overlay_image_bounded(scalable.c_str(), 200, 200, 0, 0,
                                                             big.data(), 1600),
              0);
    // The last of the 400 words, which shows that the accepted load ran to the end of the picture.
    EXPECT_EQ(big[399], argb(255, 1, 1, 1));
}

TEST(PictraLoad, OpacityWordOfEachVersionScalesAlpha) {
    // Version 1 takes both bytes as one 16-bit factor, high byte first: 0x8000 gives 255 * 32768 /
    // 65535 = 127.5, rounded to 128, and 0x00ff gives 0.99, rounded to 1. Versions 2 and 4 go by
    // the high byte alone: 0x80ff gives 128 in version 2, and 0x00ff gives 0 in version 4.
    struct Case {
        char version;
        uint8_t high, low;
        uint32_t alpha;  // of a pixel with alpha 255
    } cases[] = {
        {'1', 0xff, 0xff, 255}, {'1', 0x80, 0x00, 128}, {'1', 0x00, 0xff, 1},
        {'2', 0xff, 0x00, 255}, {'2', 0x80, 0xff, 128}, {'4', 0x00, 0xff, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << int{c.high} << " " << int{c.low});
        const std::string path = write_picture("alpha.ovl", {.version = c.version,
                                                             .width = 1,
                                                             .height = 1,
                                                             .alpha_high = c.high,
                                                             .alpha_low = c.low,
                                                             .pixels = {argb(255, 10, 20, 30)}});
        uint32_t pixel = 0;
        ASSERT_EQ(libpictra_load_overlay_image(path.c_str(), &pixel), 0);
        // Opacity changes alpha and leaves the colour as stored, even where alpha drops to 0.
        EXPECT_EQ(pixel, argb(c.alpha, 10, 20, 30));
    }
}

// A 4x4 picture made for 200x200 streams: columns red 0, 40, 80, 200 (not a
// straight line, so area and point sampling differ), rows green 0, 20, 40,
// 60, opaque.
Picture scalable_4x4() {
    Picture picture;
    picture.flags = 1;
    picture.width = 4;
    picture.height = 4;
    picture.reference_width = 200;
    picture.reference_height = 200;
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            picture.pixels.push_back(argb(255, x == 3 ? 200 : 40 * x, 20 * y, 7));
        }
    }
    return picture;
}

TEST(PictraScale, ScaledSizeFollowsTheStreamAndTheBounds) {
    const std::string path = write_picture("s.ovl", scalable_4x4());
    EXPECT_TRUE(libpictra_is_scalable(path.c_str()));
    // Each side is the file's side times stream over reference, so a 400x200 stream gives 4 * 400
    // / 200 = 8 by 4. A side never falls below 1: a 10x10 stream would give 0.2. A bound of 0
    // means no bound. Otherwise the picture shrinks to fit and keeps its shape: 8x4 under 6x100
    // becomes 6x3. A bound does not enlarge, so 8x8 under 9x9 stays 8x8.
    struct Case {
        uint32_t sw, sh, bw, bh, w, h;
    } cases[] = {
        {200, 200, 0, 0, 4, 4},   {100, 100, 0, 0, 2, 2}, {400, 400, 0, 0, 8, 8},
        {400, 200, 0, 0, 8, 4},   {150, 150, 0, 0, 3, 3}, {10, 10, 0, 0, 1, 1},
        {1, 1, 0, 0, 1, 1},       {400, 400, 6, 0, 6, 6}, {400, 200, 0, 2, 4, 2},
        {400, 200, 6, 100, 6, 3}, {400, 400, 9, 9, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " bound " << c.bw << "x" << c.bh);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(
            libpictra_get_scaled_overlay_dimensions(path.c_str(), c.sw, c.sh, c.bw, c.bh, &w, &h),
            0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    uint32_t w = 0, h = 0;
    // A stream side of 0 is a bad argument, and so is one that makes the picture too large: 4 *
    // 4000000 / 200 would be 80000 pixels wide.
    EXPECT_EQ(libpictra_get_scaled_overlay_dimensions(path.c_str(), 0, 200, 0, 0, &w, &h), -4);
    EXPECT_EQ(libpictra_get_scaled_overlay_dimensions(path.c_str(), 4000000, 200, 0, 0, &w, &h),
              -4);
    // A single word can stand in for the pixel buffer, as the call must be refused before it
    // stores a pixel.
    EXPECT_EQ(libpictra_load_and_scale_overlay_image(path.c_str(), 200, 0, 0, 0, &w), -4);
    // Its own size is still the file's.
    ASSERT_EQ(libpictra_get_overlay_dimensions(path.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
}

TEST(PictraScale, ShrinkingAveragesAreasAndGrowingInterpolates) {
    const std::string path = write_picture("s.ovl", scalable_4x4());

    // Half size: each pixel is the mean of a 2x2 block.
    EXPECT_EQ(load_scaled(path, 100, 100, 0, 0, 2, 2),
              (std::vector<uint32_t>{argb(255, 20, 10, 7), argb(255, 140, 10, 7),
                                     argb(255, 20, 50, 7), argb(255, 140, 50, 7)}));
    // Quarter size: the mean of all sixteen.
    EXPECT_EQ(load_scaled(path, 50, 50, 0, 0, 1, 1), std::vector<uint32_t>{argb(255, 80, 30, 7)});
    // 4 to 3: each target pixel covers 4/3 source pixels, partly.
    const std::vector<uint32_t> three = load_scaled(path, 150, 150, 0, 0, 3, 3);
    // The first target pixel covers source column 0 and a third of column 1: (0 + 40 / 3) / (4 /
    // 3) = 10. The second takes two thirds each of 40 and 80, which gives 60. The third takes a
    // third of 80 and the whole of 200, which gives 170. The greens follow in the same way from
    // rows 0, 20, 40 and 60.
    const uint32_t reds3[3] = {10, 60, 170};
    const uint32_t greens3[3] = {5, 30, 55};
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(three[y * 3 + x], argb(255, reds3[x], greens3[y], 7)) << x << "," << y;
        }
    }

    // Double size: centres at -0.25, 0.25, 0.75 ... of the source, edges held.
    const std::vector<uint32_t> grown = load_scaled(path, 400, 400, 0, 0, 8, 8);
    // Target pixel x has its centre at (x + 0.5) / 2 - 0.5 in the source. For x = 5 that is 2.25,
    // a quarter of the way from 80 to 200, hence 110. The first and last centres, -0.25 and 3.25,
    // lie outside the outermost source centres and take the edge values 0 and 200.
    const uint32_t reds[8] = {0, 10, 30, 50, 70, 110, 170, 200};
    const uint32_t greens[8] = {0, 5, 15, 25, 35, 45, 55, 60};
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(grown[y * 8 + x], argb(255, reds[x], greens[y], 7)) << x << "," << y;
        }
    }
}

TEST(PictraScale, TransparentPixelsLendNoColour) {
    // Transparent red beside opaque blue, shrunk to one pixel and grown to four.
    const std::string path =
        write_picture("mix.ovl", {.flags = 1,
                                  .width = 2,
                                  .height = 1,
                                  .reference_width = 2,
                                  .reference_height = 1,
                                  .pixels = {argb(0, 255, 0, 0), argb(255, 0, 0, 200)}});
    // Alpha is the plain mean, 127.5 rounded to 128, but colours are weighted by alpha, so blue
    // stays 200 and no red appears. An unweighted mean would give a dark purple with blue 100.
    EXPECT_EQ(load_scaled(path, 1, 1, 0, 0, 1, 1), std::vector<uint32_t>{argb(128, 0, 0, 200)});
    // The centres -0.25, 0.25, 0.75 and 1.25 give alphas 0, 63.75, 191.25 and 255 before rounding.
    // The first word is 0 as a whole: scaling drops the red under alpha 0, unlike a plain load,
    // which keeps such colour.
    EXPECT_EQ(load_scaled(path, 4, 1, 0, 0, 4, 1),
              (std::vector<uint32_t>{0, argb(64, 0, 0, 200), argb(191, 0, 0, 200),
                                     argb(255, 0, 0, 200)}));
}

TEST(PictraBadInput, RefusedWithItsResult) {
    const std::string good = ovl_bytes(plain_3x2());
    // Works on a fresh copy for each case, so one case differs from the good file in a single
    // byte.
    auto with = [&](size_t offset, char value) {
        std::string bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    // The results fall into two groups: -2 for a header that is not acceptable and -3 for a file
    // whose length does not match its header. The good file has 16 + 24 = 40 bytes. A file of 15
    // bytes with a good start counts as cut (-3), while an empty or one-byte file is not
    // recognised at all (-2). Setting the high width byte claims 3 + 255 * 256 = 65283 columns,
    // far more than the file holds.
    struct Case {
        const char *what;
        std::string bytes;
        int result;
    } cases[] = {
        {"version 1", with(2, '1'), 0},
        {"version 2", with(2, '2'), 0},
        {"version 3", with(2, '3'), -2},
        {"version 255", with(2, '\xff'), -2},
        {"first byte", with(0, 'O'), -2},
        {"second byte", with(1, 'G'), -2},
        {"length byte", with(5, 15), -2},
        {"unknown flag", with(3, 2), -2},
        {"width 0", with(6, 0), -2},
        {"scalable without reference", with(3, 1), -2},
        {"empty", "", -2},
        {"one byte", "o", -2},
        {"not a picture", "\x89PNG\r\n\x1a\n and more bytes", -2},
        {"header cut", good.substr(0, 15), -3},
        {"pixel cut", good.substr(0, good.size() - 1), -3},
        {"trailing byte", good + "x", -3},
        {"claims a wider picture", with(7, '\xff'), -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write_ovl_file("bad.ovl", c.bytes);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(libpictra_get_overlay_dimensions(path.c_str(), &w, &h), c.result);
        // The 9x9 stream is a valid argument, so the result comes from the file and must agree
        // across the four calls.
        EXPECT_EQ(libpictra_get_scaled_overlay_dimensions(path.c_str(), 9, 9, 0, 0, &w, &h),
                  c.result);
        std::vector<uint32_t> buffer(8, kGuard);
        EXPECT_EQ(libpictra_load_overlay_image(path.c_str(), buffer.data()), c.result);
        EXPECT_EQ(libpictra_load_and_scale_overlay_image(path.c_str(), 9, 9, 0, 0, buffer.data()),
                  c.result);
        // Holds for the two accepted versions as well, whose six pixels end just before this word.
        EXPECT_EQ(buffer[6], kGuard);
        // This call has no way to report an error, so a broken file counts as not scalable; the
        // case with the scalable flag but no reference size relies on that.
        EXPECT_FALSE(libpictra_is_scalable(path.c_str()));
    }

    uint32_t w = 0, h = 0;
    uint32_t pixel = 0;
    const std::string missing = zt::scratch_dir() + "/missing.ovl";
    EXPECT_EQ(libpictra_get_overlay_dimensions(missing.c_str(), &w, &h), -1);
    EXPECT_EQ(libpictra_load_overlay_image(missing.c_str(), &pixel), -1);
    // A directory exists and can be opened for reading, yet it gives the same -1 as a missing
    // file.
    EXPECT_EQ(libpictra_get_overlay_dimensions(zt::scratch_dir().c_str(), &w, &h), -1);
    // A FIFO without a writer would block an ordinary open for reading, so this check also shows
    // that the call returns.
    const std::string fifo = zt::scratch_dir() + "/fifo.ovl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(libpictra_get_overlay_dimensions(fifo.c_str(), &w, &h), -1);

    // A good file, so that the null pointer is the one thing wrong in the calls that use it.
    const std::string path = write_ovl_file("good.ovl", good);
    EXPECT_EQ(libpictra_get_overlay_dimensions(nullptr, &w, &h), -4);
    EXPECT_EQ(libpictra_get_overlay_dimensions(path.c_str(), nullptr, &h), -4);
    EXPECT_EQ(libpictra_get_scaled_overlay_dimensions(path.c_str(), 1, 1, 0, 0, &w, nullptr), -4);
    EXPECT_EQ(libpictra_load_overlay_image(path.c_str(), nullptr), -4);
    EXPECT_EQ(libpictra_load_and_scale_overlay_image(nullptr, 1, 1, 0, 0, &pixel), -4);
    EXPECT_FALSE(libpictra_is_scalable(nullptr));
}

}  // namespace
