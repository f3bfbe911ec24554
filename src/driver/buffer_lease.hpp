// The internal get/submit pair as one owner: a mapped buffer of a driver
// overlay that goes back to the driver (unmapped and submitted, through
// oc_submit_overlay_buffer_internal) on every path.  A lease lives within
// one call: the entry it was fetched for must outlive it.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <utility>

#include "common/unique_fd.hpp"
#include "zanthe.h"

namespace zanthe::driver {

class BufferLease {
  public:
    BufferLease() = default;
    BufferLease(const BufferLease &) = delete;
    BufferLease &operator=(const BufferLease &) = delete;
    BufferLease(BufferLease &&other) noexcept { *this = std::move(other); }
    BufferLease &operator=(BufferLease &&other) noexcept {
        if (this != &other) {
            submit();
            entry_ = other.entry_;
            fd_ = other.fd_;
            handle_ = other.handle_;
            address_ = std::exchange(other.address_, nullptr);
            busy_ = other.busy_;
        }
        return *this;
    }
    // Gives the buffer back, submitting whatever it holds.
    ~BufferLease() { submit(); }

    // A free buffer of the driver overlay of `entry`, mapped, as
    // oc_get_overlay_buffer_internal gets it (with its messages).
    static BufferLease fetch(const overlay_entry &entry, int fd) {
        BufferLease lease;
        lease.entry_ = &entry;
        lease.fd_ = fd;
        void *address = oc_get_overlay_buffer_internal(&entry, &lease.handle_, fd);
        lease.busy_ = address == nullptr;
        lease.address_ = address == MAP_FAILED ? nullptr : address;
        return lease;
    }

    // A buffer is held and mapped.
    bool held() const { return address_ != nullptr; }
    // The driver had no free buffer (no message was logged).
    bool busy() const { return busy_; }
    void *data() const { return address_; }
    uint32_t handle() const { return handle_; }
    // The bytes the caller may draw: the buffer size of the entry (the get
    // refuses a smaller buffer).
    uint32_t size() const { return entry_ != nullptr ? entry_->desc.buffer_size : 0; }

    // Unmaps and submits the buffer: the submission's result (0 when no
    // buffer is held).  The buffer is no longer held afterwards.
    int submit() {
        void *address = std::exchange(address_, nullptr);
        if (address == nullptr) {
            return OVERLAY_OK;
        }
        return oc_submit_overlay_buffer_internal(entry_, address, handle_, 0, fd_);
    }

  private:
    const overlay_entry *entry_ = nullptr;
    int fd_ = NO_FD;
    uint32_t handle_ = 0;
    void *address_ = nullptr;
    bool busy_ = false;
};

}  // namespace zanthe::driver
