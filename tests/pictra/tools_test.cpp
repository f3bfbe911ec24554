// png2ovl and ovl2png: a PNG survives the trip through an overlay image file.
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ovl_file.hpp"
#include "pictra.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the tools run with the environment of the test.
extern char **environ;

using zt::argb;

namespace {

// Runs a program to its end and folds the outcome into one number: the exit code, 128 plus the
// signal number if a signal ended it, or -1 if it could not be started. A crash thus cannot pass
// for the exit codes 0, 1 or 2 that the tests expect.
int run(std::vector<std::string> args) {
    // The pointers lead into the strings of args, which is taken by value so that they are
    // writable and stay alive until the call returns.
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Takes argv[0] as a path and does not search PATH, so the tests name the tool's file itself.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // Waiting here also means that an output file is finished before the caller looks at it.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void write_png(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    // The row stride 0 lets libpng work it out from the width. A failure leaves this helper but
    // not the calling test, which goes on to its next step.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
}

std::vector<uint8_t> read_png(const std::string &path, uint32_t *w, uint32_t *h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Reads the header and fills in the size. On failure the result is empty and *w and *h keep
    // the caller's values.
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // Has to be set before PNG_IMAGE_SIZE, which computes the buffer size from the format; it also
    // makes libpng convert whatever the file holds to four bytes a pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    *w = image.width;
    *h = image.height;
    return rgba;
}

// 5x3, every alpha from clear to opaque, colour kept under alpha 0 too.
std::vector<uint8_t> test_rgba() {
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < 15; ++i) {
        // The factors keep each value within a byte: for i = 14 they give 238, 68, 196 and 255.
        // Pixel 0 is clear but has green 250, the colour that must survive.
        rgba.insert(rgba.end(), {static_cast<uint8_t>(17 * i), static_cast<uint8_t>(250 - 13 * i),
                                 static_cast<uint8_t>(i * i), static_cast<uint8_t>(i * 255 / 14)});
    }
    return rgba;
}

TEST(PictraTools, PngSurvivesTheRoundTrip) {
    const std::string dir = zt::scratch_dir();
    const std::vector<uint8_t> rgba = test_rgba();
    write_png(dir + "/in.png", 5, 3, rgba);
    ASSERT_EQ(run({PNG2OVL, dir + "/in.png", dir + "/pic.ovl"}), 0);

    struct stat info;
    ASSERT_EQ(stat((dir + "/pic.ovl").c_str(), &info), 0);
    // The header and one 4-byte word for each of the 15 pixels, 76 bytes in all.
    EXPECT_EQ(info.st_size, 16 + 4 * 15);
    EXPECT_FALSE(libpictra_is_scalable((dir + "/pic.ovl").c_str()));
    uint32_t words[15];
    ASSERT_EQ(libpictra_load_overlay_image((dir + "/pic.ovl").c_str(), words), 0);
    for (size_t i = 0; i < 15; ++i) {
        // The PNG bytes come as red, green, blue, alpha, while the file's words have alpha on top,
        // hence index 3 first.
        EXPECT_EQ(words[i], argb(rgba[i * 4 + 3], rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]))
            << i;
    }

    ASSERT_EQ(run({OVL2PNG, dir + "/pic.ovl", dir + "/out.png"}), 0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(dir + "/out.png", &w, &h), rgba);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
}

TEST(PictraTools, ScalablePictureIsDrawnForTheStream) {
    const std::string dir = zt::scratch_dir();
    // Opaque 4x2 with a left and a right half.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            rgba.insert(rgba.end(), {static_cast<uint8_t>(x < 2 ? 200 : 0), 0,
                                     static_cast<uint8_t>(x < 2 ? 0 : 100), 255});
        }
    }
    write_png(dir + "/in.png", 4, 2, rgba);
    // Names 400x200 as the stream the picture is made for; the later sizes are measured against
    // it.
    ASSERT_EQ(run({PNG2OVL, "--scalable", "400x200", dir + "/in.png", dir + "/s.ovl"}), 0);
    EXPECT_TRUE(libpictra_is_scalable((dir + "/s.ovl").c_str()));

    // Half the reference size turns 4x2 into 2x1. Each target pixel averages a 2x2 block of a
    // single colour, so the halves come out unmixed.
    ASSERT_EQ(run({OVL2PNG, "--stream", "200x100", dir + "/s.ovl", dir + "/half.png"}), 0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(dir + "/half.png", &w, &h),
              (std::vector<uint8_t>{200, 0, 0, 255, 0, 0, 100, 255}));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);

    // Twice the reference size would give 8x4; the width bound 4 halves that to 4x2, and the 0
    // leaves the height free.
    ASSERT_EQ(
        run({OVL2PNG, "--stream", "800x400", "--bound", "4x0", dir + "/s.ovl", dir + "/bound.png"}),
        0);
    read_png(dir + "/bound.png", &w, &h);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
}

// Exit code 1 stands for input that cannot be read and 2 for a wrong command line. The size 0x10
// comes with an unreadable picture and still gives 2, so the arguments are judged first.
TEST(PictraTools, BadInputFailsWithoutOutput) {
    const std::string dir = zt::scratch_dir();
    zt::write_file(dir + "/not.png", "this is no picture");
    EXPECT_EQ(run({PNG2OVL, dir + "/not.png", dir + "/x.ovl"}), 1);
    EXPECT_EQ(run({OVL2PNG, dir + "/not.png", dir + "/x.png"}), 1);
    EXPECT_EQ(run({PNG2OVL, "--scalable", "0x10", dir + "/not.png", dir + "/x.ovl"}), 2);
    EXPECT_EQ(run({OVL2PNG, "only-one-argument"}), 2);
    struct stat info;
    // No run may leave a file behind, not even an empty one, since a caller could take it for a
    // result.
    EXPECT_NE(stat((dir + "/x.ovl").c_str(), &info), 0);
    EXPECT_NE(stat((dir + "/x.png").c_str(), &info), 0);
}

}  // namespace
