// Layout of an overlay image file header, shared by the library and the tools
// that write such files (see FORMAT.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pictra {

inline constexpr size_t kHeaderSize = 16;
inline constexpr uint8_t kHeaderLengthByte = 16;  // byte 5
inline constexpr uint8_t kFlagScalable = 0x01;    // byte 3
inline constexpr uint32_t kMaxSide = 65535;
inline constexpr char kCurrentVersion = '4';

// Results shared with pictra.h.
inline constexpr int kErrRead = -1;
inline constexpr int kErrNotPicture = -2;
inline constexpr int kErrTruncated = -3;
inline constexpr int kErrArgument = -4;

struct Header {
    char version = kCurrentVersion;
    bool scalable = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t reference_width = 0;   // scalable files only
    uint32_t reference_height = 0;  // scalable files only
    uint16_t opacity = 0xffff;      // 0xffff leaves the pixels' own alpha
};

inline uint32_t get_u16(const uint8_t *bytes) {
    return bytes[0] | (uint32_t{bytes[1]} << 8);
}
inline void put_u16(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Bytes the pixels of a picture take after the header.
inline uint64_t pixel_bytes(const Header &header) {
    return uint64_t{4} * header.width * header.height;
}

// Reads and checks a header; 0 or kErrNotPicture.
inline int decode_header(const uint8_t *in, Header *out) {
    if (in[0] != 'o' || in[1] != 'g' || in[5] != kHeaderLengthByte) {
        return kErrNotPicture;
    }
    Header header;
    header.version = static_cast<char>(in[2]);
    if (header.version != '1' && header.version != '2' && header.version != '4') {
        return kErrNotPicture;
    }
    if ((in[3] & ~kFlagScalable) != 0) {
        return kErrNotPicture;
    }
    header.scalable = (in[3] & kFlagScalable) != 0;
    header.width = get_u16(in + 6);
    header.height = get_u16(in + 8);
    if (header.width == 0 || header.height == 0) {
        return kErrNotPicture;
    }
    // Version '1' keeps a 16-bit opacity, later ones only its high byte.
    header.opacity = header.version == '1' ? static_cast<uint16_t>((in[10] << 8) | in[11])
                                           : static_cast<uint16_t>(in[10] * 257);
    if (header.scalable) {
        header.reference_width = get_u16(in + 12);
        header.reference_height = get_u16(in + 14);
        if (header.reference_width == 0 || header.reference_height == 0) {
            return kErrNotPicture;
        }
    }
    *out = header;
    return 0;
}

// Writes a header; the caller keeps the sizes within 1..kMaxSide.
inline void encode_header(const Header &header, uint8_t *out) {
    for (size_t i = 0; i < kHeaderSize; ++i) {
        out[i] = 0;
    }
    out[0] = 'o';
    out[1] = 'g';
    out[2] = static_cast<uint8_t>(header.version);
    out[3] = header.scalable ? kFlagScalable : 0;
    out[5] = kHeaderLengthByte;
    put_u16(out + 6, header.width);
    put_u16(out + 8, header.height);
    out[10] = static_cast<uint8_t>(header.opacity >> 8);
    out[11] = header.version == '1' ? static_cast<uint8_t>(header.opacity) : 0;
    if (header.scalable) {
        put_u16(out + 12, header.reference_width);
        put_u16(out + 14, header.reference_height);
    }
}

}  // namespace pictra
