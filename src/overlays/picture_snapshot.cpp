// Copies a picture file into an anonymous memory file.
#include "overlays/picture_snapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace zanthe {

PictureSnapshot PictureSnapshot::of(const char *path) {
    PictureSnapshot snapshot;
    const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || fstat(file.get(), &status) != 0) {
        return snapshot;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return snapshot;
    }
    UniqueFd copy(memfd_create("zanthe-picture", MFD_CLOEXEC));
    if (!copy.valid()) {
        return snapshot;
    }
    // The length seen at the start bounds the copy: a file that keeps
    // growing ends the copy there (libpictra then finds it truncated).
    for (off_t left = status.st_size; left > 0;) {
        const ssize_t sent = sendfile(copy.get(), file.get(), nullptr, static_cast<size_t>(left));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return snapshot;
        }
        if (sent == 0) {
            break;  // the file got shorter meanwhile
        }
        left -= sent;
    }
    std::snprintf(snapshot.path_, sizeof snapshot.path_, "/proc/self/fd/%d", copy.get());
    snapshot.fd_ = std::move(copy);
    return snapshot;
}

}  // namespace zanthe
