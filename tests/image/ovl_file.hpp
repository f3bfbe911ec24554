// Writes small overlay image files for the tests: a 16-byte header, then
// width * height little-endian ARGB words.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zanthe_test.hpp"

namespace imagetest {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // ARGB, rows from the top
    bool scalable = false;
    uint32_t reference_width = 0;
    uint32_t reference_height = 0;
};

inline void put16(std::string &out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

inline std::string ovl_bytes(const Picture &picture) {
    std::string out = {'o', 'g', '4', static_cast<char>(picture.scalable ? 1 : 0), 0, 16};
    put16(out, picture.width);
    put16(out, picture.height);
    out.push_back(static_cast<char>(0xff));  // opacity: pixels as they are
    out.push_back(0);
    put16(out, picture.reference_width);
    put16(out, picture.reference_height);
    for (const uint32_t pixel : picture.pixels) {
        put16(out, pixel & 0xffff);
        put16(out, pixel >> 16);
    }
    return out;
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

// Copies a path into a 512-byte field, zero-filled behind it.
inline void set_path(char (&field)[512], const std::string &path) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, path.data(), std::min(path.size(), sizeof field - 1));
}

// Writes the file and gives it a known modification time.
inline std::string write_picture(const std::string &name, const Picture &picture,
                                 time_t mtime = 1500000000) {
    const std::string path = zt::scratch_dir() + "/" + name;
    zt::write_file(path, ovl_bytes(picture));
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

}  // namespace imagetest
