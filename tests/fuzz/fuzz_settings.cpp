// Any bytes as the settings file: the reader never crashes, and the font
// limits only ever take positive values.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zanthe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("settings", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    overlay_caps caps{};
    o_get_overlay_default_caps(&caps);
    const char *ids[] = {"ABC.2", "ABCD", "H", ""};
    for (const char *id : ids) {
        parse_json(path, &caps, id);
        if (caps.max_font_size <= 0 || caps.min_font_size <= 0) {
            std::abort();
        }
    }
    close(fd);
    return 0;
}
