// Overlay image files: checks, sizes and loading into format-12 buffers.
#include "pictra.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "pictra_file.hpp"
#include "pictra_scale.hpp"

#define PICTRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace pictra {
namespace {

// Owns one file descriptor and closes it on destruction. Copying is disabled because two owners
// would close the same descriptor twice.
class Fd {
  public:
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    // Takes over fd after closing the one held before; -1 just closes.
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Reads exactly `length` bytes at `offset`: 0, kErrRead, or kErrTruncated
// when the file ends first (it may shrink while we read).
int read_at(int fd, uint64_t offset, void *out, size_t length) {
    auto *bytes = static_cast<uint8_t *>(out);
    while (length > 0) {
        // Keeps each request within what ssize_t can report, even where it has 32 bits. pread may
        // also return less than asked, and the loop then goes on from there.
        const size_t chunk = std::min<size_t>(length, size_t{1} << 30);
        const ssize_t got = ::pread(fd, bytes, chunk, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kErrRead;
        }
        if (got == 0) {
            return kErrTruncated;
        }
        bytes += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return 0;
}

// An opened picture whose header and size have been checked.
struct Picture {
    // Stays open after the checks, so the pixels are later read from the very file whose header
    // was checked, even if another file has taken over the path.
    Fd fd;
    Header header;
};

int open_picture(const char *path, Picture &picture) {
    if (path == nullptr) {
        return kErrArgument;
    }
    // Non-blocking so a FIFO at the path cannot stall the caller.
    picture.fd.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (picture.fd.get() < 0) {
        return kErrRead;
    }
    struct stat info;
    if (::fstat(picture.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return kErrRead;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    uint8_t bytes[kHeaderSize] = {};
    const size_t have = static_cast<size_t>(std::min<uint64_t>(size, kHeaderSize));
    const int r = read_at(picture.fd.get(), 0, bytes, have);
    // A short read is not reported yet, because the first two bytes decide which error fits. A
    // one-byte file is kErrNotPicture, while "og" with an incomplete header is kErrTruncated.
    if (r == kErrRead) {
        return r;
    }
    if (have < 2 || bytes[0] != 'o' || bytes[1] != 'g') {
        return kErrNotPicture;
    }
    if (r != 0 || have < kHeaderSize) {
        return kErrTruncated;
    }
    if (decode_header(bytes, &picture.header) != 0) {
        return kErrNotPicture;
    }
    // The pixels must fill the rest of the file exactly.
    if (size != kHeaderSize + pixel_bytes(picture.header)) {
        // A file with surplus bytes gets the same code as one that is too short.
        return kErrTruncated;
    }
    return 0;
}

// Rounded a * num / den for the scaled sizes; 64 bits cannot overflow here.
uint64_t scale_side(uint64_t a, uint64_t num, uint64_t den) {
    // Adding half the divisor rounds to nearest, halves upwards: 5 * 3 / 2 gives (15 + 1) / 2 = 8.
    // den must not be 0.
    return (a * num + den / 2) / den;
}

// The size a picture is drawn at in a stream of stream_w x stream_h.
int scaled_size(const Header &header, uint32_t stream_w, uint32_t stream_h, uint32_t bound_w,
                uint32_t bound_h, uint32_t *out_w, uint32_t *out_h) {
    // A plain file ignores the stream size and the bounds, so zeros are accepted for them here.
    if (!header.scalable) {
        *out_w = header.width;
        *out_h = header.height;
        return 0;
    }
    if (stream_w == 0 || stream_h == 0) {
        return kErrArgument;
    }
    // Each side follows its own stream ratio: width 100 with reference 1920 in a stream 1280 wide
    // gives 67. The minimum of 1 keeps a small picture from vanishing.
    uint64_t w = std::max<uint64_t>(1, scale_side(header.width, stream_w, header.reference_width));
    uint64_t h =
        std::max<uint64_t>(1, scale_side(header.height, stream_h, header.reference_height));
    // Fit inside the bounds, keeping the aspect ratio; the tighter bound wins.
    const bool width_tighter =
        bound_w != 0 && (bound_h == 0 || uint64_t{bound_w} * h <= uint64_t{bound_h} * w);
    // Bounds only shrink. The ratios bound_w / w and bound_h / h were compared by
    // cross-multiplying, which avoids fractions. For 200 x 100 within 100 x 80, 10000 <= 16000
    // makes the width tighter, and the result is 100 x 50. If the tighter side already fits, so
    // does the other.
    if (width_tighter && w > bound_w) {
        h = std::max<uint64_t>(1, scale_side(h, bound_w, w));
        w = bound_w;
    } else if (!width_tighter && bound_h != 0 && h > bound_h) {
        // The other side must be computed before h is overwritten, since the ratio needs the old
        // h.
        w = std::max<uint64_t>(1, scale_side(w, bound_h, h));
        h = bound_h;
    }
    // Tested after the bounds, so a size that is too large by itself passes when a bound brings it
    // down. The outputs are written only on success.
    if (w > kMaxSide || h > kMaxSide) {
        return kErrArgument;
    }
    *out_w = static_cast<uint32_t>(w);
    *out_h = static_cast<uint32_t>(h);
    return 0;
}

// Lowers every pixel's alpha by the file's opacity.
void apply_opacity(uint8_t *pixels, uint64_t count, uint16_t opacity) {
    // Full opacity would leave each alpha as it is, so the pass over the pixels is skipped.
    if (opacity == 0xffff) {
        return;
    }
    for (uint64_t p = 0; p < count; ++p) {
        // Alpha is the top byte of a little-endian word, hence offset 3. The colour bytes stay
        // unchanged.
        uint8_t &alpha = pixels[p * 4 + 3];
        // Rounds to nearest: alpha 200 with opacity 0x8000 gives 100. The largest product, 255 *
        // 0xffff, fits in 32 bits.
        alpha = static_cast<uint8_t>((uint32_t{alpha} * opacity + 0x7fff) / 0xffff);
    }
}

int load_checked(const char *path, bool scaled, uint32_t stream_w, uint32_t stream_h,
                 uint32_t bound_w, uint32_t bound_h, void *buffer, size_t buffer_size) {
    if (path == nullptr || buffer == nullptr) {
        return kErrArgument;
    }
    Picture picture;
    int r = open_picture(path, picture);
    if (r != 0) {
        return r;
    }
    const Header &header = picture.header;
    uint32_t w = header.width;
    uint32_t h = header.height;
    if (scaled && (r = scaled_size(header, stream_w, stream_h, bound_w, bound_h, &w, &h)) != 0) {
        return r;
    }
    // Computed in 64 bits and compared before the first write, so a refused picture leaves the
    // buffer untouched.
    const uint64_t out_bytes = uint64_t{4} * w * h;
    if (out_bytes > buffer_size) {
        return kErrArgument;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    // At unchanged size the pixels go straight into the caller's buffer without a second copy in
    // memory. A read that fails midway leaves that buffer partly written.
    if (w == header.width && h == header.height) {
        r = read_at(picture.fd.get(), kHeaderSize, out, static_cast<size_t>(out_bytes));
    } else {
        const uint64_t in_bytes = pixel_bytes(header);
        // Matters where size_t has 32 bits: the cast below would otherwise shorten the size, and
        // the source would be too small for resampling.
        if (in_bytes > std::numeric_limits<size_t>::max()) {
            return kErrRead;
        }
        // May throw when memory is short; load turns that into an error code.
        std::vector<uint8_t> source(static_cast<size_t>(in_bytes));
        r = read_at(picture.fd.get(), kHeaderSize, source.data(), source.size());
        if (r == 0) {
            resample_argb(source.data(), header.width, header.height, out, w, h);
        }
    }
    if (r != 0) {
        return r;
    }
    // Runs last, on the output pixels, so both paths share it and the count is that of the drawn
    // size.
    apply_opacity(out, uint64_t{w} * h, header.opacity);
    return 0;
}

// Keeps exceptions from crossing the C interface: failed allocation is reported as kErrRead.
int load(const char *path, bool scaled, uint32_t stream_w, uint32_t stream_h, uint32_t bound_w,
         uint32_t bound_h, void *buffer, size_t buffer_size) noexcept {
    try {
        return load_checked(path, scaled, stream_w, stream_h, bound_w, bound_h, buffer,
                            buffer_size);
    } catch (const std::bad_alloc &) {
        return kErrRead;
    }
}

}  // namespace
}  // namespace pictra

using namespace pictra;

// Any failure, a null path included, reads as false, so callers cannot tell a bad file from a
// plain one.
PICTRA_EXPORT bool libpictra_is_scalable(const char *path) {
    Picture picture;
    return open_picture(path, picture) == 0 && picture.header.scalable;
}

PICTRA_EXPORT int libpictra_get_overlay_dimensions(const char *path, uint32_t *width,
                                                   uint32_t *height) {
    if (width == nullptr || height == nullptr) {
        return kErrArgument;
    }
    Picture picture;
    // On failure the caller's width and height keep their old values.
    const int r = open_picture(path, picture);
    if (r != 0) {
        return r;
    }
    *width = picture.header.width;
    *height = picture.header.height;
    return 0;
}

PICTRA_EXPORT int libpictra_get_scaled_overlay_dimensions(const char *path, uint32_t stream_width,
                                                          uint32_t stream_height,
                                                          uint32_t scale_width,
                                                          uint32_t scale_height, uint32_t *width,
                                                          uint32_t *height) {
    if (width == nullptr || height == nullptr) {
        return kErrArgument;
    }
    Picture picture;
    const int r = open_picture(path, picture);
    if (r != 0) {
        return r;
    }
    // Loading uses the same calculation, so a buffer of this size fits as long as the arguments
    // and the file stay the same.
    return scaled_size(picture.header, stream_width, stream_height, scale_width, scale_height,
                       width, height);
}

PICTRA_EXPORT int libpictra_load_overlay_image_bounded(const char *path, void *buffer,
                                                       size_t buffer_size) {
    // With scaling off, the four zeros are never looked at.
    return load(path, false, 0, 0, 0, 0, buffer, buffer_size);
}

PICTRA_EXPORT int libpictra_load_overlay_image(const char *path, void *buffer) {
    // The largest size_t switches the size check off in effect, so the caller must provide the
    // full 4 * width * height bytes.
    return load(path, false, 0, 0, 0, 0, buffer, std::numeric_limits<size_t>::max());
}

PICTRA_EXPORT int libpictra_load_and_scale_overlay_image_bounded(
    const char *path, uint32_t stream_width, uint32_t stream_height, uint32_t scale_width,
    uint32_t scale_height, void *buffer, size_t buffer_size) {
    // The limit is compared with the scaled size, not with the size stored in the file.
    return load(path, true, stream_width, stream_height, scale_width, scale_height, buffer,
                buffer_size);
}

PICTRA_EXPORT int libpictra_load_and_scale_overlay_image(const char *path, uint32_t stream_width,
                                                         uint32_t stream_height,
                                                         uint32_t scale_width,
                                                         uint32_t scale_height, void *buffer) {
    // No real limit applies here either: the buffer must hold the scaled picture for these same
    // arguments.
    return libpictra_load_and_scale_overlay_image_bounded(path, stream_width, stream_height,
                                                          scale_width, scale_height, buffer,
                                                          std::numeric_limits<size_t>::max());
}
