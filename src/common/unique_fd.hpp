// Owner of a file descriptor, so every path closes it.
#pragma once

#include <unistd.h>

#include <utility>

#include "common/log.hpp"

namespace zanthe {

// What stands where no descriptor is: the value open() fails with.
inline constexpr int NO_FD = -1;

// A file descriptor closed when the owner goes away.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, NO_FD); }
    // Owns `fd` from now on and closes the descriptor held before.  Given the
    // descriptor it holds, it keeps it: closing it would leave the owner
    // holding a number that is no longer its own.
    void reset(int fd = NO_FD) {
        if (fd >= 0 && fd == fd_) {
            return;
        }
        const int held = std::exchange(fd_, fd);
        if (held >= 0 && ::close(held) != 0) {
            // The number is released all the same; only the message tells.
            ZLOG_ERR("Failed to close file descriptor %d: %m\n", held);
        }
    }
    // Closes now and reports close()'s result, for callers with a message
    // of their own; the descriptor is released either way.
    int close() { return fd_ >= 0 ? ::close(release()) : 0; }

  private:
    int fd_ = NO_FD;
};

}  // namespace zanthe
