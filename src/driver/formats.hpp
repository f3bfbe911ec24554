// Overlay pixel formats: one table row per format number, with the
// driver's format code of each and the DRM description (fourcc, bits per
// pixel) that other users of a buffer need.
#pragma once

#include <cstdint>

#include "zanthe.h"

namespace zanthe::driver {

// Fourcc as a little-endian word, first character in the lowest byte.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Format 0's fourcc, which the platform hook gives its DRM record.
inline constexpr uint32_t FOURCC_NV12 = fourcc('N', 'V', '1', '2');
static_assert(FOURCC_NV12 == 0x3231564e);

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

struct OverlayFormat {
    uint32_t code;             // the overlay format number, desc.format
    const char *name;          // the public header's name, or a description
    DriverFormat driver_code;  // DRIVER_FORMAT_NONE: refused
    uint32_t fourcc;           // DRM fourcc of its buffers; 0 for none
    uint32_t bits_per_pixel;   // for the DRM pitch; 0 for none
    bool no_upscaling;         // the driver cannot upscale it
};

inline constexpr uint32_t NO_FOURCC = 0;

inline constexpr OverlayFormat FORMATS[] = {
    {OVERLAY_FORMAT_NV12, "NV12", DRIVER_FORMAT_NV12, NO_FOURCC, 0, true},
    {1, "unused", DRIVER_FORMAT_NONE, NO_FOURCC, 0, false},
    {OVERLAY_FORMAT_R8, "R8", DRIVER_FORMAT_8BIT_INDEX, fourcc('R', '8', ' ', ' '), 8, false},
    {OVERLAY_FORMAT_R4, "R4", DRIVER_FORMAT_4BIT_INDEX, fourcc('R', '4', ' ', ' '), 4, false},
    {4, "R4, not created", DRIVER_FORMAT_NONE, fourcc('R', '4', ' ', ' '), 4, false},
    {OVERLAY_FORMAT_ARGB4444, "ARGB4444", DRIVER_FORMAT_ARGB4444, fourcc('A', 'R', '1', '2'), 16,
     false},
    {OVERLAY_FORMAT_ARGB1555, "ARGB1555", DRIVER_FORMAT_ARGB1555, fourcc('A', 'R', '1', '5'), 16,
     false},
    {OVERLAY_FORMAT_ARGB8888, "ARGB8888", DRIVER_FORMAT_ARGB8888, fourcc('A', 'R', '2', '4'), 32,
     false},
    {OVERLAY_FORMAT_R1, "R1", DRIVER_FORMAT_1BIT, fourcc('R', '1', ' ', ' '), 1, false},
    {9, "R8, not created", DRIVER_FORMAT_NONE, fourcc('R', '8', ' ', ' '), 8, false},
    {10, "unused", DRIVER_FORMAT_NONE, NO_FOURCC, 0, false},
    {11, "unused", DRIVER_FORMAT_NONE, NO_FOURCC, 0, false},
    {OVERLAY_FORMAT_IMAGE, "IMAGE", DRIVER_FORMAT_ARGB8888, NO_FOURCC, 0, true},
    {OVERLAY_FORMAT_ARGB8888_ALT, "ARGB8888_ALT", DRIVER_FORMAT_ARGB8888,
     fourcc('A', 'R', '2', '4'), 32, false},
};
inline constexpr uint32_t FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

// Every format number beyond the table.
inline constexpr OverlayFormat UNKNOWN_FORMAT = {FORMAT_COUNT, "unknown", DRIVER_FORMAT_NONE,
                                                 NO_FOURCC,    0,         false};

constexpr const OverlayFormat &format_of(uint32_t format) {
    return format < FORMAT_COUNT ? FORMATS[format] : UNKNOWN_FORMAT;
}

// Each row sits at its own number.
constexpr bool rows_in_order() {
    for (uint32_t i = 0; i < FORMAT_COUNT; ++i) {
        if (FORMATS[i].code != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_order());
static_assert(FORMAT_COUNT == 14);

}  // namespace zanthe::driver
