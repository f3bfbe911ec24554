// The buffer pool: buffers of destroyed overlays serve new ones, read as
// zeros as fresh ones do, within the pool's bound; buffers something can
// still reach are never pooled; whole-buffer mappings are kept by the driver.
#include <glob.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vector>

#include "driver_fixture.hpp"
#include "zanthe_test.hpp"

namespace camtest {
namespace {

// Tests how the simulated driver recycles buffer memory, by destroying overlays and comparing the
// pool's counters with the shared memory objects that exist. The fixture fills an overlay's
// buffers with a known byte and submits them; a test then destroys the overlay, creates another
// and checks whether its memory was reused and what it reads as. Pool state outlives single
// overlays, so tests that loop over cases call camsim_reset first, and set sub-buffers or limits
// after that. The last test follows mappings instead of buffers: lent by mmap, handed back by
// munmap, dropped by a reset.
camsim_pool_usage pool() {
    camsim_pool_usage usage{};
    EXPECT_EQ(camsim_pool_get(&usage), 0);
    return usage;
}

// Objects in "/dev/shm" whose names begin with `prefix`.
size_t shm_objects(const char *prefix) {
    // No match makes glob return nonzero, which counts as 0 here; so does any other glob failure.
    glob_t found{};
    const std::string pattern = std::string("/dev/shm/") + prefix + "*";
    const size_t count = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
    globfree(&found);
    return count;
}

// mincore fails when the range holds unmapped pages, so its return value answers the question and
// the residency bytes are ignored. The length is capped at 4096 to keep the result within the
// four-byte array, so only the start of a longer range is probed. The address must be
// page-aligned, as one returned by mmap is.
bool is_mapped(void *address, size_t length) {
    unsigned char residency[4] = {};
    return mincore(address, length < 4096 ? length : 4096, residency) == 0;
}

class PoolTest : public DriverTest {
  protected:
    // A 64 x 32 ARGB overlay whose every buffer holds `fill`.
    uint32_t create_filled(uint32_t buffer_count, uint8_t fill) {
        // All buffers are got before the first is submitted, so none can come round again before
        // the others have been filled. Each sub-buffer has its own mapping offset and is filled
        // separately.
        Overlay o;
        o.buffer_count = buffer_count;
        const uint32_t id = create(o);
        EXPECT_NE(id, 0u);
        std::vector<GetBuffer> got(buffer_count);
        for (GetBuffer &buffer : got) {
            EXPECT_EQ(get_buffer(id, &buffer), 0);
            const uint32_t subs = get<uint32_t>(buffer, 32);
            for (uint32_t sub = 0; sub < subs; ++sub) {
                void *pixels = map(offset_of(buffer, sub));
                std::memset(pixels, fill, kSize);
                EXPECT_EQ(munmap(pixels, kSize), 0);
            }
        }
        for (const GetBuffer &buffer : got) {
            EXPECT_EQ(submit(id, buffer), 0);
        }
        return id;
    }

    // Maps one whole sub-buffer, shared and writable, so writes reach the buffer itself. The
    // caller unmaps it with the same kSize.
    void *map(uint64_t offset) {
        void *pixels = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                            static_cast<off_t>(offset));
        EXPECT_NE(pixels, MAP_FAILED);
        return pixels;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    void destroy(uint32_t id) {
        ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)), 0);
    }

    // 8192 bytes: 64 x 32 pixels of 4 bytes.
    static constexpr size_t kSize = 64 * 32 * 4;
};

TEST_F(PoolTest, AReusedBufferReadsAsZerosByEveryPath) {
    const std::vector<uint8_t> zeros(kSize, 0);
    for (uint32_t subbuffers : {1u, 3u}) {
        SCOPED_TRACE(subbuffers);
        ASSERT_EQ(camsim_reset(), 0);
        ASSERT_EQ(camsim_set_subbuffers(subbuffers), 0);
        // The fill is nonzero so that any byte left over from the old overlay shows up in the
        // comparisons below.
        destroy(create_filled(3, 0xab));
        // Sub-buffers are pooled one by one: 3 buffers of 3 sub-buffers give 9 objects.
        EXPECT_EQ(pool().objects, 3 * subbuffers);
        EXPECT_EQ(shm_objects("camsim_pool_"), 3 * subbuffers);

        Overlay o;
        o.buffer_count = 3;
        const uint32_t id = create(o);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(pool().reused, 3 * subbuffers);
        EXPECT_EQ(pool().objects, 0u);
        // Starts as 0xff so that a first read that wrote nothing could not pass for zeros.
        std::vector<uint8_t> bytes(kSize, 0xff);
        // Buffer 0 read back before anyone got it; buffer 1 got and mapped
        // through the device; buffer 2 through its exported descriptors.
        for (uint32_t sub = 0; sub < subbuffers; ++sub) {
            ASSERT_EQ(camsim_overlay_read(id, 0, sub, bytes.data(), kSize),
                      static_cast<int>(kSize));
            EXPECT_EQ(bytes, zeros) << "read back, sub-buffer " << sub;
        }
        GetBuffer mapped{}, exported{};
        ASSERT_EQ(get_buffer(id, &mapped), 0);
        ASSERT_EQ(get_buffer(id, &exported, 0, true), 0);
        for (uint32_t sub = 0; sub < subbuffers; ++sub) {
            void *pixels = map(offset_of(mapped, sub));
            EXPECT_EQ(std::memcmp(pixels, zeros.data(), kSize), 0) << "mapped, sub-buffer " << sub;
            munmap(pixels, kSize);
            // Each sub-buffer has a 40-byte record starting at byte 56, with the descriptor 16
            // bytes in: sub-buffer 2 has it at 56 + 80 + 16 = 152.
            const int fd = get<int32_t>(exported, 56 + 40 * sub + 16);
            void *shared = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
            ASSERT_NE(shared, MAP_FAILED);
            EXPECT_EQ(std::memcmp(shared, zeros.data(), kSize), 0)
                << "exported, sub-buffer " << sub;
            munmap(shared, kSize);
            close(fd);
        }
    }
}

TEST_F(PoolTest, ALargerBufferServesASmallerOverlayAtItsSize) {
    Overlay large;
    // 128 x 32 x 4 is 16384 bytes, exactly twice kSize, the largest that may still serve the small
    // overlay.
    large.width = 128;
    large.buffer_count = 1;
    destroy(create(large));
    Overlay small;
    small.buffer_count = 1;
    const uint32_t id = create(small);
    EXPECT_EQ(pool().reused, 1u);
    GetBuffer got{};
    ASSERT_EQ(get_buffer(id, &got, 0, true), 0);
    const int fd = get<int32_t>(got, 56 + 16);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    // The object itself must have the smaller size, since whoever holds the descriptor can see it
    // through fstat.
    EXPECT_EQ(status.st_size, static_cast<off_t>(kSize));
    close(fd);
    // A smaller pooled buffer serves no larger overlay, nor one more than
    // twice the size a smaller one.
    Overlay larger = large;
    // One more row gives 16896 bytes, just over twice kSize.
    larger.height = 33;
    for (const auto &[pooled, asked] : {std::pair{small, large}, std::pair{larger, small}}) {
        ASSERT_EQ(camsim_reset(), 0);
        destroy(create(pooled));
        ASSERT_NE(create(asked), 0u);
        EXPECT_EQ(pool().reused, 0u);
        EXPECT_EQ(pool().objects, 1u);
    }
}

TEST_F(PoolTest, ThePoolKeepsWithinItsBound) {
    struct Case {
        uint32_t objects;
        uint64_t bytes;
        uint32_t destroyed;
        uint32_t kept;
    };
    // In turn: the count decides (1 MiB would hold 128 buffers), the bytes decide, a count of 0
    // keeps nothing, and a byte limit one short of a single buffer keeps nothing. Zero bytes in
    // the last case means the limits are left as the reset set them; 70 buffers are far below 96
    // MiB, so the count of 64 decides.
    for (const Case c : {Case{3, 1 << 20, 5, 3}, Case{10, 2 * kSize, 5, 2}, Case{0, 1 << 20, 5, 0},
                         Case{128, kSize - 1, 2, 0},
                         // After a reset: 64 buffers and 96 MiB.
                         Case{0, 0, 70, 64}}) {
        SCOPED_TRACE(c.destroyed);
        ASSERT_EQ(camsim_reset(), 0);
        if (c.bytes != 0) {
            ASSERT_EQ(camsim_set_pool_limits(c.objects, c.bytes), 0);
        }
        std::vector<uint32_t> ids;
        for (uint32_t k = 0; k < c.destroyed; ++k) {
            // All overlays exist before the first is destroyed; otherwise each create could take
            // the buffer just pooled and the pool would never fill.
            ids.push_back(create(Overlay{.buffer_count = 1}));
            ASSERT_NE(ids.back(), 0u);
        }
        for (uint32_t id : ids) {
            destroy(id);
        }
        const camsim_pool_usage usage = pool();
        EXPECT_EQ(usage.objects, c.kept);
        EXPECT_EQ(usage.bytes, c.kept * kSize);
        EXPECT_EQ(shm_objects("camsim_pool_"), c.kept);
        // Buffers the pool turned away must be gone, not left behind under their earlier name.
        EXPECT_EQ(shm_objects("camsim_buf_"), 0u);
        if (c.bytes == 0) {
            EXPECT_EQ(usage.max_objects, 64u);
            EXPECT_EQ(usage.max_bytes, uint64_t{96} << 20);
        }
    }
    // 128 was accepted above, so 129 is the first count refused.
    EXPECT_EQ(camsim_set_pool_limits(129, 1 << 20), -1);
    EXPECT_EQ(errno, EINVAL);
    // Lowering the bound lets buffers go at once; a reset empties the pool.
    ASSERT_EQ(camsim_set_pool_limits(10, 1 << 20), 0);
    // The last case left 64 buffers; 10 of them take 80 KiB, so the count is what trims the pool.
    EXPECT_EQ(pool().objects, 10u);
    ASSERT_EQ(camsim_reset(), 0);
    EXPECT_EQ(pool().objects, 0u);
    EXPECT_EQ(shm_objects("camsim_pool_"), 0u);
}

TEST_F(PoolTest, ABufferSomethingStillReachesIsNeverPooled) {
    enum class Reach { kMapped, kExported, kMappedInAChild };
    for (const Reach reach : {Reach::kMapped, Reach::kExported, Reach::kMappedInAChild}) {
        SCOPED_TRACE(static_cast<int>(reach));
        ASSERT_EQ(camsim_reset(), 0);
        const uint32_t id = create_filled(1, 0xab);
        GetBuffer got{};
        ASSERT_EQ(get_buffer(id, &got, 0, reach == Reach::kExported), 0);
        auto *old = static_cast<uint8_t *>(map(offset_of(got)));
        int to_child[2] = {-1, -1};
        pid_t child = -1;
        if (reach == Reach::kMappedInAChild) {
            ASSERT_EQ(pipe(to_child), 0);
            // The child inherits the mapping and blocks on the pipe, keeping the memory reachable
            // after the parent unmaps its own view. It leaves by _exit so that it runs none of the
            // parent's test or exit handling.
            child = fork();
            if (child == 0) {
                char go = 0;
                _exit(read(to_child[0], &go, 1) == 1 && old[0] == 0xab ? 0 : 1);
            }
        }
        // From here only the exported descriptor or the child's mapping still reaches the buffer.
        if (reach != Reach::kMapped) {
            munmap(old, kSize);
        }
        ASSERT_EQ(submit(id, got), 0);
        destroy(id);
        EXPECT_EQ(pool().objects, 0u);

        // A different fill, so that memory wrongly shared with the old overlay would read 0x11
        // where 0xab is expected.
        const uint32_t next = create_filled(1, 0x11);
        EXPECT_EQ(pool().reused, 0u);
        if (reach == Reach::kMapped) {
            EXPECT_EQ(old[0], 0xab);  // still the destroyed overlay's bytes
            EXPECT_EQ(old[kSize - 1], 0xab);
            munmap(old, kSize);
        }
        if (child > 0) {
            // Sent only after the new overlay is filled, so the child checks its bytes at the
            // moment reuse would have changed them.
            ASSERT_EQ(write(to_child[1], "x", 1), 1);
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_EQ(status, 0);
            close(to_child[0]);
            close(to_child[1]);
        }
        destroy(next);
    }
}

TEST_F(PoolTest, AnUnmappedWholeBufferIsKeptForTheNextMapping) {
    const uint32_t id = create_filled(1, 0x5c);
    // Taken after the fill, whose own map and unmap has already left a mapping to lend.
    const uint32_t kept = camsim_kept_mappings();
    GetBuffer got{};
    ASSERT_EQ(get_buffer(id, &got), 0);
    auto *pixels = static_cast<uint8_t *>(map(offset_of(got)));
    EXPECT_EQ(camsim_kept_mappings(), kept - 1);  // lent
    ASSERT_EQ(munmap(pixels, kSize), 0);
    EXPECT_FALSE(is_mapped(pixels, kSize));  // the range is gone as after any munmap
    EXPECT_EQ(camsim_kept_mappings(), kept);

    auto *again = static_cast<uint8_t *>(map(offset_of(got)));
    EXPECT_EQ(again[0], 0x5c);
    EXPECT_EQ(again[kSize - 1], 0x5c);
    // Written through a lent mapping and read back below through ordinary ones, which shows that
    // both reach the same memory.
    again[1] = 0x77;
    ASSERT_EQ(munmap(again, kSize), 0);
    // A read-only or partial mapping is handed out and unmapped as it is.
    for (auto [length, prot] :
         {std::pair{kSize, PROT_READ}, std::pair{kSize / 2, PROT_READ | PROT_WRITE}}) {
        auto *other = static_cast<uint8_t *>(
            mmap(nullptr, length, prot, MAP_SHARED, fd_, static_cast<off_t>(offset_of(got))));
        ASSERT_NE(other, MAP_FAILED);
        EXPECT_EQ(other[1], 0x77);
        // Neither kind borrows a kept mapping, so the count stays the same both while it is mapped
        // and after munmap.
        EXPECT_EQ(camsim_kept_mappings(), kept);
        ASSERT_EQ(munmap(other, length), 0);
        EXPECT_FALSE(is_mapped(other, length));
        EXPECT_EQ(camsim_kept_mappings(), kept);
    }
    // Kept mappings of buffers that are gone are dropped.
    ASSERT_EQ(submit(id, got), 0);
    ASSERT_EQ(camsim_reset(), 0);
    EXPECT_EQ(camsim_kept_mappings(), 0u);
}

}  // namespace
}  // namespace camtest
