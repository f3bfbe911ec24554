// Buffers: get, fill, submit, mapping and export, across processes.
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "driver_fixture.hpp"
#include "zanthe_test.hpp"

namespace camtest {
namespace {

using BufferTest = DriverTest;

// Drives the overlay buffer life cycle through raw driver requests: a get hands a free buffer out,
// the test writes it through a mapping or an exported descriptor, and a submit puts it on display.
// The reply to a get supplies what the later steps need, above all the mmap offset, which also
// identifies the buffer in a submit. The buffer on display stays unavailable until another one
// replaces it, so the tests depend on the exact order of gets and submits. Several tests repeat
// the cycle from child processes or threads, because overlays are reached by id and not through
// the descriptor that created them.
TEST_F(BufferTest, BuffersCycleThroughGetAndSubmit) {
    Overlay o;
    o.buffer_count = 2;
    const uint32_t id = create(o);
    ASSERT_NE(id, 0u);
    GetBuffer first{}, second{}, third{};
    ASSERT_EQ(get_buffer(id, &first), 0);
    EXPECT_EQ(get<uint32_t>(first, 32), 1u);
    EXPECT_EQ(get<int32_t>(first, 56 + 16), -1);  // nothing exported
    // Records start at byte 56 of the reply, with the size at +20. The default overlay is 64 x 32
    // at 4 bytes per pixel, so 8192 bytes.
    EXPECT_EQ(get<uint32_t>(first, 56 + 20), 64u * 32u * 4u);
    ASSERT_EQ(get_buffer(id, &second), 0);
    EXPECT_NE(offset_of(first), offset_of(second));
    for (uint64_t offset : {offset_of(first), offset_of(second)}) {
        // The offset goes straight to mmap, which accepts page-aligned offsets only. The bound
        // below keeps it within a signed 32-bit value.
        EXPECT_EQ(offset % 4096, 0u);
        EXPECT_LT(offset, 1ull << 31);
    }
    // Both buffers are out and neither has been submitted, so a third get fails at once with
    // ENOBUFS instead of waiting.
    EXPECT_EQ(get_buffer(id, &third), -1);
    EXPECT_EQ(errno, ENOBUFS);

    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.buffers_handed_out, 2u);
    // The second buffer is submitted first, so displayed_buffer must become 1. That shows it
    // follows the submitted offset and not the order of the gets.
    ASSERT_EQ(submit(id, second, 1), 0);
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.displayed_buffer, 1);
    EXPECT_EQ(info.submit_count, 1u);
    EXPECT_EQ(info.last_submit_flag, 1);
    EXPECT_EQ(info.buffers_handed_out, 1u);
    // The shown buffer is in use; the next submit frees it again.
    EXPECT_EQ(get_buffer(id, &third), -1);
    EXPECT_EQ(errno, ENOBUFS);
    // Showing the first buffer releases the second, so the get that follows must return the second
    // one's offset.
    ASSERT_EQ(submit(id, first), 0);
    ASSERT_EQ(get_buffer(id, &third), 0);
    EXPECT_EQ(offset_of(third), offset_of(second));
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.displayed_buffer, 0);
}

// With one buffer there is no other to replace it on screen, so the driver hands out the displayed
// buffer itself. It still goes out once at a time: the second get without a submit fails.
TEST_F(BufferTest, ASingleBufferCanBeRedrawn) {
    Overlay o;
    o.buffer_count = 1;
    const uint32_t id = create(o);
    GetBuffer got{};
    ASSERT_EQ(get_buffer(id, &got), 0);
    ASSERT_EQ(submit(id, got), 0);
    ASSERT_EQ(get_buffer(id, &got), 0);
    EXPECT_EQ(get_buffer(id, &got), -1);
    EXPECT_EQ(errno, ENOBUFS);
}

TEST_F(BufferTest, SubmitChecksOffsetsCountAndState) {
    // Two sub-buffers per buffer give a valid count of 2, which makes the count of 1 sent further
    // down a real mismatch.
    ASSERT_EQ(camsim_set_subbuffers(2), 0);
    const uint32_t id = create(Overlay{});
    const uint32_t other = create(Overlay{});
    GetBuffer got{}, foreign{};
    ASSERT_EQ(get_buffer(id, &got), 0);
    // The other overlay gets a buffer too, so the submit below is refused for its offsets and not
    // because that overlay has nothing handed out.
    ASSERT_EQ(get_buffer(other, &foreign), 0);
    EXPECT_EQ(submit(other, got), -1);  // offsets of another overlay
    EXPECT_EQ(errno, EINVAL);
    // The sum plus one is larger than either id, so it names no overlay.
    EXPECT_EQ(submit(id + other + 1, got), -1);
    EXPECT_EQ(errno, ENOENT);

    GetBuffer wrong = got;
    put<uint32_t>(wrong, 32, 1);  // count does not match
    EXPECT_EQ(submit(id, wrong), -1);
    EXPECT_EQ(errno, EINVAL);
    wrong = got;
    // Only the second record is altered: its offset field sits at 56 + 40 + 8 = 104. The first
    // offset stays right, so the driver has to check each sub-buffer and not just the first.
    put<uint64_t>(wrong, 56 + 40 + 8, offset_of(got) + 4096 * 100);
    EXPECT_EQ(submit(id, wrong), -1);
    EXPECT_EQ(errno, EINVAL);

    // The rejected submits must not have consumed the buffer, so the untouched reply is still
    // accepted here, once.
    ASSERT_EQ(submit(id, got), 0);
    EXPECT_EQ(submit(id, got), -1);  // submitted already
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_SUBMIT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    GetBuffer bad{};
    EXPECT_EQ(get_buffer(id, &bad, 1), -1);  // no such mode
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(get_buffer(99, &bad), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Clock readings taken just before and just after the get bracket the time stamp, so the check
// holds however slow the machine is. Mode 0 must leave the same 16 bytes, 40 to 55, at zero.
TEST_F(BufferTest, TimestampModeReadsTheMonotonicClock) {
    const uint32_t id = create(Overlay{});
    struct timespec before {
    }, after{};
    GetBuffer got{}, plain{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_EQ(get_buffer(id, &got, 3), 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Seconds at byte 40 and nanoseconds at byte 48 are joined into one 64-bit nanosecond count
    // for the comparison.
    const int64_t at = get<int64_t>(got, 40) * 1000000000 + get<int64_t>(got, 48);
    EXPECT_GE(at, before.tv_sec * 1000000000ll + before.tv_nsec);
    EXPECT_LE(at, after.tv_sec * 1000000000ll + after.tv_nsec);
    ASSERT_EQ(get_buffer(id, &plain, 0), 0);
    for (size_t i = 40; i < 56; ++i) {
        EXPECT_EQ(plain[i], 0) << i;
    }
}

TEST_F(BufferTest, DeviceMappingAndExportedDescriptorsShareTheBytes) {
    ASSERT_EQ(camsim_set_subbuffers(3), 0);
    Overlay o;
    o.width = 100;
    o.height = 50;
    const uint32_t id = create(o);
    // 20000 bytes is not a whole number of pages, so the mappings below also cover a size that
    // ends inside a page.
    const size_t size = 100 * 50 * 4;
    GetBuffer got{};
    ASSERT_EQ(get_buffer(id, &got, 0, true), 0);
    ASSERT_EQ(get<uint32_t>(got, 32), 3u);
    std::set<uint64_t> offsets;
    for (uint32_t sub = 0; sub < 3; ++sub) {
        SCOPED_TRACE(sub);
        // Records are 40 bytes apart: the sub-buffer index at +0, the mmap offset at +8, the
        // exported descriptor at +16 and the size at +20.
        const uint8_t *record = got.data() + 56 + 40 * sub;
        EXPECT_EQ(record[0], sub);
        EXPECT_EQ(get<uint32_t>(record, 20), size);
        offsets.insert(get<uint64_t>(record, 8));
        const int exported = get<int32_t>(record, 16);
        ASSERT_GE(exported, 0);
        EXPECT_NE(exported, fd_);

        // The same memory is mapped twice: through the device at the record's offset, and through
        // the exported descriptor at offset 0. Bytes written by the first route must appear in the
        // second, at both ends of the buffer.
        auto *device =
            static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                        static_cast<off_t>(get<uint64_t>(record, 8))));
        ASSERT_NE(device, MAP_FAILED);
        auto *shared = static_cast<uint8_t *>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, exported, 0));
        ASSERT_NE(shared, MAP_FAILED);
        // The mark differs per sub-buffer (0x10, 0x11, 0x12), so a mix-up would show. Later checks
        // read the marks of sub-buffers 2 and 0 again.
        device[0] = static_cast<uint8_t>(0x10 + sub);
        device[size - 1] = 0x5a;
        EXPECT_EQ(shared[0], 0x10 + sub);
        EXPECT_EQ(shared[size - 1], 0x5a);
        EXPECT_EQ(munmap(device, size), 0);
        EXPECT_EQ(munmap(shared, size), 0);
    }
    EXPECT_EQ(offsets.size(), 3u);
    ASSERT_EQ(submit(id, got), 0);
    uint8_t bytes[1] = {};
    // With -1 as the buffer, the read returns bytes of the buffer just submitted. Sub-buffer 2 was
    // marked 0x10 + 2 = 0x12.
    EXPECT_EQ(camsim_overlay_read(id, -1, 2, bytes, 1), 1);
    EXPECT_EQ(bytes[0], 0x12);

    // A buffer exported again keeps its descriptors; close accepts them.
    GetBuffer other{}, again{};
    ASSERT_EQ(get_buffer(id, &other, 0, true), 0);
    EXPECT_NE(get<int32_t>(other, 56 + 16), get<int32_t>(got, 56 + 16));
    // Submitting the other buffer frees the first one, so the next get returns the first again and
    // its descriptors can be compared.
    ASSERT_EQ(submit(id, other), 0);
    ASSERT_EQ(get_buffer(id, &again, 0, true), 0);
    ASSERT_EQ(offset_of(again), offset_of(got));
    for (uint32_t sub = 0; sub < 3; ++sub) {
        EXPECT_EQ(get<int32_t>(again, 56 + 40 * sub + 16), get<int32_t>(got, 56 + 40 * sub + 16));
    }
    for (uint32_t sub = 0; sub < 3; ++sub) {
        // The reply in again holds these same numbers, so from here on its descriptors are closed
        // too, while the buffer itself is still handed out.
        EXPECT_EQ(close(get<int32_t>(got, 56 + 40 * sub + 16)), 0);
    }
    // Once closed, a descriptor number taken by another file is never handed out.
    const int stranger = open("/dev/null", O_RDONLY);
    // One more full turn through both buffers is needed before the first can be got again, this
    // time with its old descriptors gone.
    ASSERT_EQ(submit(id, again), 0);
    ASSERT_EQ(get_buffer(id, &other, 0, true), 0);
    ASSERT_EQ(submit(id, other), 0);
    ASSERT_EQ(get_buffer(id, &again, 0, true), 0);
    ASSERT_EQ(offset_of(again), offset_of(got));
    const int fresh = get<int32_t>(again, 56 + 16);
    EXPECT_NE(fresh, stranger);
    // Mapping the new descriptor shows that it leads to the same memory: sub-buffer 0 still holds
    // its first mark.
    auto *bytes0 = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fresh, 0));
    ASSERT_NE(bytes0, MAP_FAILED);
    EXPECT_EQ(bytes0[0], 0x10);
    munmap(bytes0, size);
    close(stranger);
}

// The child takes both buffers and exits without submitting. The parent must then be able to get
// both again, and no more than both.
TEST_F(BufferTest, BuffersOfADeadProcessAreTakenBack) {
    const uint32_t id = create(Overlay{});
    ASSERT_EQ(zt::run_in_child([this, id] {
                  GetBuffer got{};
                  return get_buffer(id, &got) == 0 && get_buffer(id, &got) == 0 ? 0 : 1;
              }),
              0);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    // The count is still 2 after the child's exit: the buffers are taken back by the next get, not
    // at the moment the process ends.
    EXPECT_EQ(info.buffers_handed_out, 2u);
    GetBuffer got{};
    EXPECT_EQ(get_buffer(id, &got), 0);
    EXPECT_EQ(get_buffer(id, &got), 0);
    // The parent is alive and now holds both buffers, so nothing more may be reclaimed.
    EXPECT_EQ(get_buffer(id, &got), -1);
    EXPECT_EQ(errno, ENOBUFS);
}

// Four threads run 50 rounds each of open, create, get, destroy and close. Failures go into an
// atomic counter that is checked after the joins, and the final overlay count of 0 shows that no
// destroy was lost.
TEST_F(BufferTest, ThreadsUseTheDriverAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int round = 0; round < 50; ++round) {
                const int fd = open("/dev/cam1", O_RDWR | O_CLOEXEC);
                Create c = create_payload(Overlay{});
                GetBuffer p{};
                if (fd < 0 || ioctl(fd, CAMSIM_REQ_CREATE, c.data()) != 0) {
                    ++failures;
                    continue;
                }
                const uint32_t id = get<uint32_t>(c, 380);
                // The request is built by hand because the fixture's helpers use its own
                // descriptor, while each round here needs a separate one.
                put<uint32_t>(p, 0, id);
                p[25] = 1;
                const int dup_fd = dup(fd);
                // The get goes through the duplicate and the destroy through the original, so both
                // must serve. The overlay is destroyed with its buffer still handed out, and the
                // exported descriptor must still close properly afterwards.
                if (ioctl(dup_fd, CAMSIM_REQ_GET_BUFFER, p.data()) != 0 ||
                    ioctl(fd, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)) != 0 ||
                    close(get<int32_t>(p, 56 + 16)) != 0 || close(dup_fd) != 0 || close(fd) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

TEST_F(BufferTest, MappingOutsideAnyBufferFails) {
    const uint32_t id = create(Overlay{});
    GetBuffer got{};
    ASSERT_EQ(get_buffer(id, &got), 0);
    // 8192 bytes is exactly two pages, so the three-page length in the list runs one page past the
    // end.
    const size_t size = 64 * 32 * 4;
    const auto offset = static_cast<off_t>(offset_of(got));
    for (auto [length, at] : {std::pair{size_t{4096 * 3}, offset},  // longer than the buffer
                              std::pair{size, offset + 1},          // not page-aligned
                              std::pair{size, off_t{0}},            // below every buffer
                              std::pair{size_t{0}, offset}}) {
        errno = 0;
        EXPECT_EQ(mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, at), MAP_FAILED);
        EXPECT_EQ(errno, EINVAL);
    }
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)), 0);
    // The offset was valid a moment ago. Destroying the overlay must withdraw it, although the
    // buffer was never submitted.
    EXPECT_EQ(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, offset), MAP_FAILED);
}

TEST_F(BufferTest, TwoProcessesShareOneOverlay) {
    Overlay o;
    o.width = 16;
    o.height = 16;
    const uint32_t id = create(o);
    ASSERT_NE(id, 0u);
    // A child of its own draws, submits and moves the parent's overlay.
    const int status = zt::run_in_child([id] {
        const int fd = open("/dev/cam0", O_RDWR);
        GetBuffer p{};
        put<uint32_t>(p, 0, id);
        if (fd < 0 || ioctl(fd, CAMSIM_REQ_GET_BUFFER, p.data()) != 0) {
            return 1;
        }
        const size_t size = get<uint32_t>(p, 56 + 20);
        void *pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            static_cast<off_t>(get<uint64_t>(p, 56 + 8)));
        if (pixels == MAP_FAILED) {
            return 2;
        }
        std::memset(pixels, 0xab, size);
        munmap(pixels, size);
        // Bytes not set here stay zero, including the sub-buffer index 0 of the single record. Its
        // offset, at 32 + 8, is what names the buffer.
        Submit s{};
        put<uint32_t>(s, 0, id);
        put<uint32_t>(s, 24, 1);
        put<uint64_t>(s, 32 + 8, get<uint64_t>(p, 56 + 8));
        std::array<uint8_t, 20> move{};
        put<uint32_t>(move, 0, id);
        // The new x position is a 16-bit field at byte 4. The parent finds the 40 again in the
        // overlay's info.
        put<uint16_t>(move, 4, 40);
        if (ioctl(fd, CAMSIM_REQ_SUBMIT, s.data()) != 0 ||
            ioctl(fd, CAMSIM_REQ_MOVE, move.data()) != 0) {
            return 3;
        }
        return 0;
    });
    ASSERT_EQ(status, 0);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.submit_count, 1u);
    EXPECT_EQ(info.x, 40);
    std::vector<uint8_t> bytes(16 * 16 * 4);
    ASSERT_EQ(camsim_overlay_read(id, -1, 0, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int>(bytes.size()));
    // The child filled 1024 bytes. Checking the first and last shows that the whole buffer arrived
    // in the parent.
    EXPECT_EQ(bytes.front(), 0xab);
    EXPECT_EQ(bytes.back(), 0xab);

    // And another destroys it.
    EXPECT_EQ(zt::run_in_child([id] {
                  // This child opens a different node from the one the overlay was created on, so
                  // the id alone must be enough to destroy it.
                  const int fd = open("/dev/cam5", O_RDWR);
                  return ioctl(fd, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

}  // namespace
}  // namespace camtest
