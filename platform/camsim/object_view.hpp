// A read-only look at a buffer object's bytes by its name, for the
// driver's own readers (read-back, composed frames).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace camsim {

// Maps the first `length` bytes of the object named `name` until it goes.
// When found() is false the object does not exist (errno from shm_open);
// when bytes() is null it could not be mapped (errno from mmap).
class ObjectView {
  public:
    ObjectView(const char *name, size_t length) : length_(length) {
        const int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        found_ = true;
        void *mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped != MAP_FAILED) {
            bytes_ = static_cast<const uint8_t *>(mapped);
        }
    }
    ~ObjectView() {
        if (bytes_ != nullptr) {
            munmap(const_cast<uint8_t *>(bytes_), length_);
        }
    }
    ObjectView(const ObjectView &) = delete;
    ObjectView &operator=(const ObjectView &) = delete;

    bool found() const { return found_; }
    const uint8_t *bytes() const { return bytes_; }

  private:
    size_t length_;
    bool found_ = false;
    const uint8_t *bytes_ = nullptr;
};

}  // namespace camsim
