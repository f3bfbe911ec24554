// Overlay image files for the tests, written byte by byte independent of the
// library's and libpictra's own header code, so the tests check the layout
// itself: a 16-byte header, then width * height little-endian ARGB words.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload_bytes.hpp"
#include "zanthe_test.hpp"

namespace zt {

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// Every header field, so a test can also write what no valid file holds.
struct Picture {
    char version = '4';
    uint8_t flags = 0;  // 1: scalable
    uint8_t length_byte = 16;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t alpha_high = 0xff;  // opacity word of version 4: pixels as they are
    uint8_t alpha_low = 0;
    uint32_t reference_width = 0;  // stream size a scalable picture is made for
    uint32_t reference_height = 0;
    std::vector<uint32_t> pixels;  // ARGB, rows from the top
};

inline std::string ovl_bytes(const Picture &picture) {
    std::string bytes(16 + 4 * picture.pixels.size(), '\0');
    bytes[0] = 'o';
    bytes[1] = 'g';
    bytes[2] = picture.version;
    bytes[3] = static_cast<char>(picture.flags);
    bytes[5] = static_cast<char>(picture.length_byte);
    put<uint16_t>(bytes, 6, static_cast<uint16_t>(picture.width));
    put<uint16_t>(bytes, 8, static_cast<uint16_t>(picture.height));
    bytes[10] = static_cast<char>(picture.alpha_high);
    bytes[11] = static_cast<char>(picture.alpha_low);
    put<uint16_t>(bytes, 12, static_cast<uint16_t>(picture.reference_width));
    put<uint16_t>(bytes, 14, static_cast<uint16_t>(picture.reference_height));
    for (size_t k = 0; k < picture.pixels.size(); ++k) {
        put<uint32_t>(bytes, 16 + 4 * k, picture.pixels[k]);
    }
    return bytes;
}

// A picture whose every pixel differs from its neighbours.
inline Picture pattern(uint32_t width, uint32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            picture.pixels.push_back(0xff000000u | (x * 16u) << 16 | (y * 16u) << 8 | 0x40u);
        }
    }
    return picture;
}

// `picture` as a scalable file, drawn at its own size in streams of
// `reference_width` x `reference_height`.
inline Picture as_scalable(Picture picture, uint32_t reference_width, uint32_t reference_height) {
    picture.flags = 1;
    picture.reference_width = reference_width;
    picture.reference_height = reference_height;
    return picture;
}

// Copies a path into a 512-byte field, zero-filled behind it.
inline void set_path(char (&field)[512], const std::string &path) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, path.data(), std::min(path.size(), sizeof field - 1));
}

// Writes `bytes` as a file of the scratch directory with a known
// modification time; returns its path.
inline std::string write_ovl_file(const std::string &name, const std::string &bytes,
                                  time_t mtime = 1500000000) {
    const std::string path = scratch_dir() + "/" + name;
    write_file(path, bytes);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

inline std::string write_picture(const std::string &name, const Picture &picture,
                                 time_t mtime = 1500000000) {
    return write_ovl_file(name, ovl_bytes(picture), mtime);
}

}  // namespace zt
