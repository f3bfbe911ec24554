// The one owner of a shared mapping: unmapped when the owner goes away, on
// every path.  The registry's tables have owners of their own
// (registry/table_mapping.hpp), which unmap through the registry.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace zanthe {

class Mapping {
  public:
    Mapping() = default;
    // Takes `address` as mmap returned it: MAP_FAILED owns nothing.
    Mapping(void *address, size_t length) : address_(address), length_(length) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    Mapping(Mapping &&other) noexcept
        : address_(std::exchange(other.address_, MAP_FAILED)), length_(other.length_) {}
    Mapping &operator=(Mapping &&other) noexcept {
        if (this != &other) {
            reset();
            address_ = std::exchange(other.address_, MAP_FAILED);
            length_ = other.length_;
        }
        return *this;
    }
    ~Mapping() { reset(); }

    void *get() const { return address_; }
    bool valid() const { return address_ != MAP_FAILED && address_ != nullptr; }
    size_t length() const { return length_; }
    // Hands the mapping over; MAP_FAILED when there was none.
    void *release() { return std::exchange(address_, MAP_FAILED); }
    void reset() {
        if (valid()) {
            ::munmap(address_, length_);
        }
        address_ = MAP_FAILED;
    }

  private:
    void *address_ = MAP_FAILED;
    size_t length_ = 0;
};

}  // namespace zanthe
