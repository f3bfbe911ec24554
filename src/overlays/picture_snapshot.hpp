// A private, unchanging copy of a picture file for the loads that fill a
// driver buffer.
#pragma once

#include <cstdint>

#include "common/unique_fd.hpp"

namespace zanthe {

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

  private:
    UniqueFd fd_;
    char path_[32] = {};
};

// Bytes a picture of width x height takes in a format-12 driver buffer.
inline uint64_t picture_bytes(uint32_t width, uint32_t height) {
    return uint64_t{4} * width * height;
}

}  // namespace zanthe
