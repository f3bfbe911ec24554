// The one owner of a shared mapping: unmapped when the owner goes away, on
// every path.  MappedObject is the same owner for a mapping that holds one
// record, such as the main table or a stream table.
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

// A mapping of one record of type T, sizeof(T) bytes long.
template <typename T>
class MappedObject {
  public:
    MappedObject() = default;
    explicit MappedObject(T *address) : mapping_(address, sizeof(T)) {}

    bool valid() const { return mapping_.valid(); }
    // The record, or MAP_FAILED (as a T *) when nothing is mapped.
    T *get() const { return static_cast<T *>(mapping_.get()); }
    T *operator->() const { return get(); }
    T *release() { return static_cast<T *>(mapping_.release()); }
    void reset() { mapping_.reset(); }

  private:
    Mapping mapping_;
};

}  // namespace zanthe
