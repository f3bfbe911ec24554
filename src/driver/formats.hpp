// Overlay pixel formats: the driver's format code of each, and the DRM
// description (fourcc, bits per pixel) that other users of a buffer need.
#pragma once

#include <cstdint>

namespace zanthe::driver {

// Fourcc as a little-endian word, first character in the lowest byte.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t FOURCC_NV12 = fourcc('N', 'V', '1', '2');
static_assert(FOURCC_NV12 == 0x3231564e);

// Formats 2..13, indexed by format minus 2; the others have no entry.
inline constexpr uint32_t FIRST_TABLE_FORMAT = 2;
inline constexpr uint32_t DRM_FOURCC[12] = {
    fourcc('R', '8', ' ', ' '),  // 2
    fourcc('R', '4', ' ', ' '),  // 3
    fourcc('R', '4', ' ', ' '),  // 4
    fourcc('A', 'R', '1', '2'),  // 5
    fourcc('A', 'R', '1', '5'),  // 6
    fourcc('A', 'R', '2', '4'),  // 7
    fourcc('R', '1', ' ', ' '),  // 8
    fourcc('R', '8', ' ', ' '),  // 9
    0,                           // 10
    0,                           // 11
    0,                           // 12
    fourcc('A', 'R', '2', '4'),  // 13
};
inline constexpr uint32_t BITS_PER_PIXEL[12] = {8, 4, 4, 16, 16, 32, 1, 8, 0, 0, 0, 32};

constexpr uint32_t drm_fourcc(uint32_t format) {
    const uint32_t i = format - FIRST_TABLE_FORMAT;
    return i < 12 ? DRM_FOURCC[i] : 0;
}
constexpr uint32_t bits_per_pixel(uint32_t format) {
    const uint32_t i = format - FIRST_TABLE_FORMAT;
    return i < 12 ? BITS_PER_PIXEL[i] : 0;
}

// The driver's own format codes, as the create and render-area payloads
// carry them.
enum DriverFormat : int32_t {
    DRIVER_FORMAT_NONE = -1,  // the driver has no such format
    DRIVER_FORMAT_1BIT = 0,
    DRIVER_FORMAT_4BIT_INDEX = 1,
    DRIVER_FORMAT_NV12 = 2,
    DRIVER_FORMAT_8BIT_INDEX = 3,
    DRIVER_FORMAT_ARGB1555 = 4,
    DRIVER_FORMAT_ARGB4444 = 5,
    DRIVER_FORMAT_ARGB8888 = 6,
};

// Driver format code of an overlay format.
constexpr DriverFormat driver_format_code(uint32_t format) {
    switch (format) {
        case 0:
            return DRIVER_FORMAT_NV12;
        case 2:
            return DRIVER_FORMAT_8BIT_INDEX;
        case 3:
            return DRIVER_FORMAT_4BIT_INDEX;
        case 5:
            return DRIVER_FORMAT_ARGB4444;
        case 6:
            return DRIVER_FORMAT_ARGB1555;
        case 7:
        case 12:
        case 13:
            return DRIVER_FORMAT_ARGB8888;
        case 8:
            return DRIVER_FORMAT_1BIT;
        default:
            return DRIVER_FORMAT_NONE;
    }
}

// Formats the driver cannot upscale.
constexpr bool upscaling_refused(uint32_t format) {
    return format == 0 || format == 12;
}

}  // namespace zanthe::driver
