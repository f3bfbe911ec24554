// Copies a picture file into an anonymous memory file.
#include "overlays/picture_snapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace zanthe {

FileIdentity identity_of(const struct stat &status) {
    FileIdentity file;
    file.device = static_cast<uint64_t>(status.st_dev);
    file.inode = static_cast<uint64_t>(status.st_ino);
    file.size = static_cast<uint64_t>(status.st_size);
    file.modified_seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    file.modified_nanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    file.changed_seconds = static_cast<int64_t>(status.st_ctim.tv_sec);
    file.changed_nanoseconds = static_cast<int64_t>(status.st_ctim.tv_nsec);
    return file;
}

std::optional<FileIdentity> identity_of(const char *path) {
    struct stat status {};
    if (path == nullptr || stat(path, &status) != 0) {
        return std::nullopt;
    }
    return identity_of(status);
}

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
    // A file written while it was copied names no one version of it.
    struct stat after {};
    if (fstat(file.get(), &after) == 0 && identity_of(after) == identity_of(status)) {
        snapshot.file_ = identity_of(status);
    }
    snapshot.fd_ = std::move(copy);
    return snapshot;
}

}  // namespace zanthe
