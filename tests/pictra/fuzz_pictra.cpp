// Fuzzes every libpictra call with arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pictra.h"

namespace {

// Largest picture the fuzzer loads, so huge claimed sizes stay cheap.
constexpr uint64_t kMaxLoadBytes = 4u << 20;

// Asks for the picture's size first and then loads with the same arguments, so the buffer matches
// what the load will write. `scaled` selects the scaling calls; sw and sh are the stream size, bw
// and bh the bounds, and the plain calls use none of them.
void load_checked(const char *path, bool scaled, uint32_t sw, uint32_t sh, uint32_t bw,
                  uint32_t bh) {
    uint32_t w = 0, h = 0;
    const int r = scaled ? libpictra_get_scaled_overlay_dimensions(path, sw, sh, bw, bh, &w, &h)
                         : libpictra_get_overlay_dimensions(path, &w, &h);
    // The product is formed in 64 bits, since 4 * 65535 * 65535 would wrap in 32 and slip under
    // the limit.
    if (r != 0 || uint64_t{4} * w * h > kMaxLoadBytes) {
        return;
    }
    // Exactly sized, so ASan sees any write past the picture; then one byte short.
    std::vector<uint8_t> buffer(size_t{4} * w * h);
    if (scaled) {
        libpictra_load_and_scale_overlay_image(path, sw, sh, bw, bh, buffer.data());
        libpictra_load_and_scale_overlay_image_bounded(path, sw, sh, bw, bh, buffer.data(),
                                                       buffer.size() - 1);
    } else {
        libpictra_load_overlay_image(path, buffer.data());
        libpictra_load_overlay_image_bounded(path, buffer.data(), buffer.size() - 1);
    }
}

}  // namespace

// One in-memory file serves every input. The library takes paths, so the descriptor is passed as
// its /proc/self/fd name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("fuzz_pictra", MFD_CLOEXEC);
    static char path[64];
    if (fd < 0) {
        return 0;
    }
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Cutting the file to zero first removes the tail of a longer earlier input.
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size))) {
        return 0;
    }
    libpictra_is_scalable(path);
    load_checked(path, false, 0, 0, 0, 0);
    // Stream width and height, then bound width and height; 0 leaves that side unbounded.
    static const uint32_t streams[][4] = {
        {1, 1, 0, 0}, {64, 36, 0, 0}, {1920, 1080, 100, 100}, {3, 700, 0, 5}, {65535, 1, 7, 0}};
    for (const auto &s : streams) {
        load_checked(path, true, s[0], s[1], s[2], s[3]);
    }
    return 0;
}
