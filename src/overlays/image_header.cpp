// Inspection of the first 12 bytes of an overlay image file.
#include <cstdint>

#include "zanthe.h"

namespace {

constexpr uint8_t kUnknownVersion = 255;
constexpr uint8_t kHeaderMarker = 16;  // byte 5 of every valid header

}  // namespace

extern "C" {

bool ovl_valid_header(const uint8_t *header) {
    if (header == nullptr) {
        return false;
    }
    return header[0] == 'o' && header[1] == 'g' && header[5] == kHeaderMarker;
}

uint8_t ovl_header_version(const uint8_t *header) {
    if (header == nullptr) {
        return kUnknownVersion;
    }
    const uint8_t version = header[2];
    return (version == '1' || version == '2' || version == '4') ? version : kUnknownVersion;
}

uint32_t ovl_get_alpha(const uint8_t *header) {
    if (header == nullptr) {
        return 0;
    }
    // Version 1 keeps a 16-bit alpha in bytes 10..11; later versions only byte 10.
    if (ovl_header_version(header) == '1') {
        return (uint32_t{header[10]} << 24) | (uint32_t{header[11]} << 8);
    }
    return uint32_t{header[10]} << 8;
}

}  // extern "C"
