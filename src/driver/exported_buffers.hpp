// Descriptors the driver exported for the buffers of one overlay: each held
// by an owner, closed exactly once, when the overlay is destroyed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/unique_fd.hpp"
#include "driver/payloads.hpp"

namespace zanthe::driver {

// The descriptors of one get-buffer reply, owned until someone keeps them.
class ReplyDescriptors {
  public:
    // Takes the first `count` (at most MAX_SUBBUFFERS) exported descriptors.
    ReplyDescriptors(const GetBufferPayload &reply, uint32_t count) {
        for (uint32_t i = 0; i < std::min(count, MAX_SUBBUFFERS); ++i) {
            fds_[i].reset(reply.subbuffers[i].exported_fd);
        }
    }
    UniqueFd &operator[](uint32_t i) { return fds_[i]; }

  private:
    UniqueFd fds_[MAX_SUBBUFFERS];
};

class ExportedBuffers {
  public:
    // Whether the buffer at `offset` was exported before.
    bool known(uint64_t offset) const {
        const uint32_t *end = offsets_ + buffer_count_;
        return std::find(offsets_, end, static_cast<uint32_t>(offset)) != end;
    }
    bool full() const { return buffer_count_ >= MAX_EXPORTED_BUFFERS; }
    bool empty() const { return buffer_count_ == 0; }

    // Keeps the descriptors of a buffer exported for the first time; the
    // caller has checked that the table is not full.
    void remember(uint64_t offset, uint32_t subbuffer_count, ReplyDescriptors &descriptors) {
        const uint32_t place = buffer_count_;
        offsets_[place] = static_cast<uint32_t>(offset);
        subbuffers_per_buffer_ = std::min(subbuffer_count, MAX_SUBBUFFERS);
        for (uint32_t i = 0; i < MAX_SUBBUFFERS; ++i) {
            fds_[place][i] = i < subbuffers_per_buffer_ ? std::move(descriptors[i]) : UniqueFd();
        }
        buffer_count_ = place + 1;
    }

    // Closes every descriptor once and forgets them all: after close() a
    // number is no longer ours even when it failed, and keeping it for a
    // later destroy of a reused id would close whatever holds it then.
    // Calls `failed(fd)` for each close that failed.
    template <typename Failed>
    void close_all(Failed &&failed) {
        for (uint32_t b = 0; b < buffer_count_; ++b) {
            for (uint32_t s = 0; s < subbuffers_per_buffer_; ++s) {
                const int number = fds_[b][s].get();
                if (fds_[b][s].close() != 0) {
                    failed(number);
                }
            }
        }
        *this = ExportedBuffers();
    }

  private:
    uint32_t buffer_count_ = 0;
    uint32_t subbuffers_per_buffer_ = 0;
    uint32_t offsets_[MAX_EXPORTED_BUFFERS]{};
    UniqueFd fds_[MAX_EXPORTED_BUFFERS][MAX_SUBBUFFERS];
};

}  // namespace zanthe::driver
