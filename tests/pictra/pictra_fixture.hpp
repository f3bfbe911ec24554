// Writes overlay image files byte by byte, independent of the library's own
// header code, so the tests check the layout itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zanthe_test.hpp"

namespace pictra_test {

// Builds overlay image files as raw bytes: a test fills a FileSpec, file_bytes turns it into 16
// header bytes followed by the pixel words, and write_picture stores the result in the scratch
// directory and returns its path. Nothing is validated on the way, so the same path produces
// broken files as well as good ones. Pixels are words with alpha in the top byte, then red, green
// and blue.
constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// The defaults describe an opaque version 4 file that is not scalable. Width, height and a
// matching number of pixels are up to the test.
struct FileSpec {
    char version = '4';
    uint8_t flags = 0;
    uint8_t length_byte = 16;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t alpha_high = 0xff;
    uint8_t alpha_low = 0;
    uint32_t reference_width = 0;
    uint32_t reference_height = 0;
    std::vector<uint32_t> pixels;
};

inline std::string file_bytes(const FileSpec &spec) {
    // Byte 4 is not assigned below and stays 0.
    std::string bytes(16, '\0');
    bytes[0] = 'o';
    bytes[1] = 'g';
    bytes[2] = spec.version;
    bytes[3] = static_cast<char>(spec.flags);
    bytes[5] = static_cast<char>(spec.length_byte);
    // Sizes are 16 bits, low byte first: 300 is stored as 0x2c 0x01, and higher bits are dropped.
    bytes[6] = static_cast<char>(spec.width);
    bytes[7] = static_cast<char>(spec.width >> 8);
    bytes[8] = static_cast<char>(spec.height);
    bytes[9] = static_cast<char>(spec.height >> 8);
    bytes[10] = static_cast<char>(spec.alpha_high);
    bytes[11] = static_cast<char>(spec.alpha_low);
    bytes[12] = static_cast<char>(spec.reference_width);
    bytes[13] = static_cast<char>(spec.reference_width >> 8);
    bytes[14] = static_cast<char>(spec.reference_height);
    bytes[15] = static_cast<char>(spec.reference_height >> 8);
    for (uint32_t word : spec.pixels) {
        // Low byte first again, so argb(255, 1, 2, 3) is written as 03 02 01 ff.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>(word >> shift));
        }
    }
    return bytes;
}

// A file in the scratch directory; returns its path.
inline std::string write_picture(const std::string &name, const std::string &bytes) {
    const std::string path = zt::scratch_dir() + "/" + name;
    zt::write_file(path, bytes);
    return path;
}

}  // namespace pictra_test
