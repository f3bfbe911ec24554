// Owning wrappers for POSIX resources, so every path closes and unmaps.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace zanthe {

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
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports close()'s result (callers that log it).
    int close() { return fd_ >= 0 ? ::close(release()) : 0; }

  private:
    int fd_ = -1;
};

// A shared mapping unmapped when the owner goes away.
class Mapping {
  public:
    Mapping() = default;
    Mapping(void *address, size_t length) : address_(address), length_(length) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    Mapping(Mapping &&other) noexcept
        : address_(std::exchange(other.address_, MAP_FAILED)), length_(other.length_) {}
    Mapping &operator=(Mapping &&other) noexcept {
        reset();
        address_ = std::exchange(other.address_, MAP_FAILED);
        length_ = other.length_;
        return *this;
    }
    ~Mapping() { reset(); }

    void *get() const { return address_; }
    bool valid() const { return address_ != MAP_FAILED; }
    size_t length() const { return length_; }
    void *release() { return std::exchange(address_, MAP_FAILED); }
    void reset() {
        if (address_ != MAP_FAILED) {
            ::munmap(address_, length_);
            address_ = MAP_FAILED;
        }
    }

  private:
    void *address_ = MAP_FAILED;
    size_t length_ = 0;
};

}  // namespace zanthe
