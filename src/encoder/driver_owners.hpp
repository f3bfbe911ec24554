// Owners of the driver resources the encoder's per-stream passes hold for a
// moment: a kernel overlay made by the pass, and a mapped buffer of one.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include "zanthe.h"

namespace zanthe::encoder {

// A kernel overlay destroyed unless it is kept.
class KernelOverlay {
  public:
    KernelOverlay() = default;
    KernelOverlay(int fd, int32_t kernel_id) : fd_(fd), kernel_id_(kernel_id) {}
    KernelOverlay(const KernelOverlay &) = delete;
    KernelOverlay &operator=(const KernelOverlay &) = delete;
    KernelOverlay(KernelOverlay &&other) noexcept
        : fd_(other.fd_), kernel_id_(std::exchange(other.kernel_id_, 0)) {}
    KernelOverlay &operator=(KernelOverlay &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            kernel_id_ = std::exchange(other.kernel_id_, 0);
        }
        return *this;
    }
    ~KernelOverlay() { reset(); }

    // Someone else names the overlay now.
    void keep() { kernel_id_ = 0; }
    void reset() {
        if (kernel_id_ > 0) {
            o_destroy_overlay(fd_, static_cast<uint32_t>(std::exchange(kernel_id_, 0)));
        }
    }

  private:
    int fd_ = -1;
    int32_t kernel_id_ = 0;
};

// A buffer of an entry's kernel overlay, fetched with the internal get and
// given back (unmapped and submitted) on every path.
class OverlayBuffer {
  public:
    OverlayBuffer(const overlay_entry &entry, int fd)
        : entry_(entry), fd_(fd), address_(oc_get_overlay_buffer_internal(&entry, &handle_, fd)) {}
    OverlayBuffer(const OverlayBuffer &) = delete;
    OverlayBuffer &operator=(const OverlayBuffer &) = delete;
    ~OverlayBuffer() { submit(); }

    bool held() const { return address_ != nullptr && address_ != MAP_FAILED; }
    // No buffer was free (the driver layer logged nothing).
    bool busy() const { return address_ == nullptr; }
    void *data() const { return address_; }
    // The bytes the caller may fill.
    uint32_t size() const { return entry_.desc.buffer_size; }

    // Submits the buffer now; the submission's result, 0 when none is held.
    int submit() {
        if (!held()) {
            return 0;
        }
        void *address = std::exchange(address_, nullptr);
        return oc_submit_overlay_buffer_internal(&entry_, address, handle_, 0, fd_);
    }

  private:
    const overlay_entry &entry_;
    int fd_;
    uint32_t handle_ = 0;
    void *address_;
};

}  // namespace zanthe::encoder
