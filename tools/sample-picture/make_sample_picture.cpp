// Draws the sample overlay picture: a translucent rounded badge with a
// gradient, a ring and soft (anti-aliased) edges, written as a PNG.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 192;
constexpr int kHeight = 64;

// Coverage of a pixel by a shape given its signed distance (negative inside).
double coverage(double distance) {
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Signed distance to a rounded rectangle centred in the picture.
double rounded_rect(double x, double y, double half_w, double half_h, double radius) {
    const double qx = std::abs(x - kWidth / 2.0) - (half_w - radius);
    const double qy = std::abs(y - kHeight / 2.0) - (half_h - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_picture OUTPUT.png\n");
        return 2;
    }
    std::vector<unsigned char> rgba(size_t{4} * kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double t = py / kHeight;
            // Badge body: deep blue to teal, three quarters opaque.
            double r = 20 + 10 * t, g = 60 + 110 * t, b = 140 + 40 * t;
            double a = 0.75 * coverage(rounded_rect(px, py, 94, 30, 14));
            // Opaque white ring on the left.
            const double ring = std::abs(std::hypot(px - 32, py - 32) - 18) - 4;
            const double ring_cover = coverage(ring);
            r += (255 - r) * ring_cover;
            g += (255 - g) * ring_cover;
            b += (255 - b) * ring_cover;
            a += (1 - a) * ring_cover;
            // Orange bar on the right.
            const double bar = rounded_rect(px - 28, py, 56, 6, 6);
            const double bar_cover = coverage(bar);
            r += (250 - r) * bar_cover;
            g += (150 - g) * bar_cover;
            b += (30 - b) * bar_cover;
            a += (1 - a) * bar_cover;

            unsigned char *out = &rgba[(size_t{4} * y * kWidth) + size_t{4} * x];
            out[0] = static_cast<unsigned char>(std::lround(r));
            out[1] = static_cast<unsigned char>(std::lround(g));
            out[2] = static_cast<unsigned char>(std::lround(b));
            out[3] = static_cast<unsigned char>(std::lround(255 * a));
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, argv[1], 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "make_sample_picture: %s: %s\n", argv[1], image.message);
        return 1;
    }
    return 0;
}
