// A private, unchanging copy of a picture file for the loads that fill a
// driver buffer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "common/unique_fd.hpp"

namespace zanthe {

// What tells one version of a file from another: a file replaced or
// written since has another identity.  The status change time is in it
// too: a modification time set back by hand does not set that back.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_seconds = 0;
    int64_t modified_nanoseconds = 0;
    int64_t changed_seconds = 0;
    int64_t changed_nanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};
FileIdentity identity_of(const struct stat &status);

// The identity of the file at `path` now; none when it cannot be asked.
std::optional<FileIdentity> identity_of(const char *path);

// The file's bytes as they were when the copy was made, in an anonymous
// memory file that libpictra reads through its "/proc/self/fd/N" path.  The
// size asked of the copy is the size its load writes, so a file that grows
// or is replaced meanwhile can never make the load write past a buffer.
class PictureSnapshot {
  public:
    // A copy of `path`; invalid when the file cannot be read or no memory
    // file can be made (errno tells).
    static PictureSnapshot of(const char *path);

    bool valid() const { return fd_.valid(); }
    const char *path() const { return path_; }
    // The file the copy was made of; none when it changed while it was
    // copied.
    const std::optional<FileIdentity> &file() const { return file_; }

  private:
    UniqueFd fd_;
    char path_[32] = {};
    std::optional<FileIdentity> file_;
};

// Bytes a picture of width x height takes in a format-12 driver buffer.
inline uint64_t picture_bytes(uint32_t width, uint32_t height) {
    return uint64_t{4} * width * height;
}

}  // namespace zanthe
