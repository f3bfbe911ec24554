// Overlay buffers: get and submit in both styles, timestamps, the copy into
// secondary buffers, exported descriptors, and refused replies.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "driver_fixture.hpp"

namespace {

using namespace drv;

// Mappings of overlay buffers this process holds, less those the driver
// keeps for the next mapping of a whole buffer (they show as well, under
// the buffer's name or, once pooled, the pool's).
int mappings() {
    // Starting below zero cancels the kept mappings, which the scan counts as well: with two kept
    // and three lines found, the result is 1. Callers compare a count before with a count after,
    // so a buffer retained for reuse does not look like a leak.
    int count = -static_cast<int>(camsim_kept_mappings());
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // The or gives a bool, so a maps line adds one at most, even if it contains both names.
        count += line.find("camsim_buf") != std::string::npos ||
                 line.find("camsim_pool") != std::string::npos;
    }
    return count;
}

// Byte i is seed + 7 * i, cut to eight bits: seed 3 gives 3, 10, 17, and at i = 37 the sum 262
// wraps to 6. As 7 is odd, the sequence repeats only after 256 bytes, so a shifted or partial copy
// shows up. Two different seeds differ at every position.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return out;
}

// Reads back at most desc.buffer_size bytes, so a test that has altered that field must restore it
// before calling this.
Bytes displayed(const overlay_entry &entry, uint32_t sub) {
    Bytes out(entry.desc.buffer_size);
    const int copied = camsim_overlay_read(static_cast<uint32_t>(entry.kernel_id), -1, sub,
                                           out.data(), static_cast<uint32_t>(out.size()));
    // A failed read gives an empty result rather than zeros, so it cannot compare equal to a
    // non-empty expected pattern.
    out.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return out;
}

// Tests create overlays through make(), which records their ids, and may destroy them themselves;
// TearDown clears up whatever is left.
class Buffers : public DriverTest {
  protected:
    // The driver hands the same ids out again after its reset, so overlays
    // still alive are destroyed through the library: its per-process record
    // of exported descriptors must not carry over into the next test.
    void TearDown() override {
        // An id may be gone already, or be listed twice when the driver gave it out again within
        // one test. Asking the driver first makes both harmless: the destroy runs only for an id
        // that is alive at that moment.
        for (const uint32_t id : made_) {
            camsim_overlay_info info{};
            if (camsim_overlay_get(id, &info) == 0) {
                o_destroy_overlay(oc_get_fd(0), id);
            }
        }
        DriverTest::TearDown();
    }

    // Creates an ARGB8888 overlay and notes its id for TearDown. The checks are EXPECT because the
    // ASSERT macros return without a value and so cannot be used in a function that returns one; a
    // failed creation therefore still returns an entry.
    overlay_entry make(uint32_t subbuffers, uint32_t buffer_count = 2, uint32_t width = 16,
                       uint32_t height = 8) {
        // The count is a setting of the simulated driver, not part of the entry, so it has to be
        // set before create() and stays in force for later overlays until changed.
        EXPECT_EQ(camsim_set_subbuffers(subbuffers), 0);
        overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, width, height);
        entry.desc.buffer_count = buffer_count;
        create(entry);
        EXPECT_GT(entry.desc.buffer_size, 0u);
        made_.push_back(kid(entry));
        return entry;
    }
    uint32_t kid(const overlay_entry &entry) { return static_cast<uint32_t>(entry.kernel_id); }

  private:
    // Holds ids rather than entries, since the entries are locals of the test bodies and no longer
    // exist when TearDown runs.
    std::vector<uint32_t> made_;
};

TEST_F(Buffers, OneSubBufferGetAndSubmitCarryTimestamps) {
    overlay_entry entry = make(1);
    // Any non-zero value would do, but 9 shows that the request carries a plain 1 in its flag byte
    // and not the caller's number.
    entry.desc.submit_flag = 9;
    uint64_t from_driver[2] = {1, 1};
    // An arbitrary marker: if the call wrote anything here without export, even -1, the check
    // below would notice.
    int32_t fd_out = 77;
    const int handle = oc_get_overlay_buffer(&entry, 0, &fd_out, from_driver);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fd_out, 77);  // nothing exported, nothing written

    auto got = requests(CAMSIM_REQ_GET_BUFFER);
    ASSERT_EQ(got.size(), 1u);
    // The request is compared whole, so a stray non-zero byte anywhere fails the test. Its 216
    // bytes are a 56-byte head and four 40-byte sub-buffer records, 56 + 4 * 40.
    Bytes request(216, 0);
    put<uint32_t>(request, 0, kid(entry));
    put<uint32_t>(request, 4, 3);  // the timestamp is wanted
    EXPECT_EQ(sent(got[0]), request);
    const Bytes reply = returned(got[0]);
    // Offset 32 holds the number of sub-buffers; the timestamps follow at 40 and 48, and the first
    // record starts at 56.
    EXPECT_EQ(get<uint32_t>(&reply[32]), 1u);
    EXPECT_EQ(from_driver[0], get<uint64_t>(&reply[40]));
    EXPECT_EQ(from_driver[1], get<uint64_t>(&reply[48]));
    // The public handle is the 64-bit value 8 bytes into the first record, 56 + 8 = 64, and it is
    // what the submission must hand back.
    EXPECT_EQ(static_cast<uint64_t>(handle), get<uint64_t>(&reply[64]));

    // With a single sub-buffer there is nothing to copy, so the submission must leave the mapping
    // count as it was.
    const int maps_before = mappings();
    const uint64_t stamp[2] = {0x1122334455667788u, 0x99aabbccddeeff00u};
    ASSERT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, stamp), 0);
    EXPECT_EQ(mappings(), maps_before);
    auto submitted = requests(CAMSIM_REQ_SUBMIT);
    ASSERT_EQ(submitted.size(), 1u);
    // A submission has a 32-byte head and room for four 24-byte records, 32 + 4 * 24 = 128. With
    // one sub-buffer the other three records must stay zero.
    Bytes submit(128, 0);
    put<uint32_t>(submit, 0, kid(entry));
    put<uint64_t>(submit, 8, stamp[0]);
    put<uint64_t>(submit, 16, stamp[1]);
    put<uint32_t>(submit, 24, 1);
    put<uint8_t>(submit, 28, 1);  // submit_flag set
    // The first byte of the reply's record and its handle are passed back unchanged; they come
    // from what the library remembered of the fetch, as the caller supplies only the handle.
    put<uint8_t>(submit, 32, reply[56]);
    put<uint64_t>(submit, 40, get<uint64_t>(&reply[64]));
    put<uint16_t>(submit, 48, static_cast<uint16_t>(entry.buffer_width));
    put<uint16_t>(submit, 50, static_cast<uint16_t>(entry.buffer_height));
    EXPECT_EQ(sent(submitted[0]), submit);

    // Without a timestamp pointer: mode 0 and a zero timestamp.
    camsim_log_clear();
    // Cleared so that byte 28 is seen to follow the flag in both directions.
    entry.desc.submit_flag = 0;
    const int again = oc_get_overlay_buffer(&entry, 0, nullptr, nullptr);
    ASSERT_GE(again, 0);
    ASSERT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(again), 0, 0, nullptr), 0);
    got = requests(CAMSIM_REQ_GET_BUFFER);
    submitted = requests(CAMSIM_REQ_SUBMIT);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(get<uint32_t>(&got[0].sent[4]), 0u);
    EXPECT_EQ(Bytes(submitted[0].sent + 8, submitted[0].sent + 24), Bytes(16, 0));
    EXPECT_EQ(submitted[0].sent[28], 0);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(Buffers, ThreeSubBuffersReceiveTheMainBuffer) {
    overlay_entry entry = make(3);
    const int fd = oc_get_fd(0);
    const size_t size = entry.desc.buffer_size;

    // Internal style: the main buffer comes mapped.
    uint32_t offset = 0;
    // The offset filled in here identifies the buffer and has to go back with the address when
    // submitting.
    void *address = oc_get_overlay_buffer_internal(&entry, &offset, fd);
    ASSERT_NE(address, nullptr);
    ASSERT_NE(address, MAP_FAILED);
    // Only the main buffer is written by the test, so the same bytes in sub-buffers 1 and 2 can
    // only come from the copy made during submission.
    const Bytes first = pattern(size, 3);
    std::memcpy(address, first.data(), size);
    ASSERT_EQ(oc_submit_overlay_buffer_internal(&entry, address, offset, 0, fd), 0);
    for (uint32_t sub = 0; sub < 3; ++sub) {
        EXPECT_EQ(displayed(entry, sub), first) << sub;
    }
    const auto submitted = requests(CAMSIM_REQ_SUBMIT);
    const auto got = requests(CAMSIM_REQ_GET_BUFFER);
    ASSERT_EQ(submitted.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(get<uint32_t>(&submitted[0].sent[24]), 3u);
    // Reply records are 40 bytes apart from offset 56, submitted ones 24 apart from 32. For i = 1
    // the first byte goes from 96 to 56, the handle from 104 to 64, and the width lands at 72.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(submitted[0].sent[32 + 24 * i], got[0].returned[56 + 40 * i]);
        EXPECT_EQ(get<uint64_t>(&submitted[0].sent[40 + 24 * i]),
                  get<uint64_t>(&got[0].returned[64 + 40 * i]));
        EXPECT_EQ(get<uint16_t>(&submitted[0].sent[48 + 24 * i]), entry.buffer_width);
    }

    // Public style with exported descriptors: the copy maps those.
    const int maps_before = mappings();
    int32_t exported = -1;
    const int handle = oc_get_overlay_buffer(&entry, 1, &exported, nullptr);
    ASSERT_GE(handle, 0);
    ASSERT_GE(exported, 0);
    void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, exported, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // The new seed differs from the earlier pattern in every byte, so content left from the first
    // submission cannot pass for a fresh copy.
    const Bytes second = pattern(size, 101);
    std::memcpy(mapped, second.data(), size);
    // The test drops its own mapping before submitting; otherwise it would be counted below along
    // with those of the library.
    munmap(mapped, size);
    ASSERT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 1, nullptr), 0);
    EXPECT_EQ(mappings(), maps_before);  // every mapping of the copy released
    for (uint32_t sub = 0; sub < 3; ++sub) {
        EXPECT_EQ(displayed(entry, sub), second) << sub;
    }
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(Buffers, StaleOrRepeatedSubmitIsRefused) {
    overlay_entry entry = make(1);
    const int handle = oc_get_overlay_buffer(&entry, 0, nullptr, nullptr);
    ASSERT_GE(handle, 0);
    const std::string message =
        "libzanthe: Failed to find subbuffer info for overlay " + std::to_string(kid(entry)) + "\n";
    // A handle that was not fetched is refused without using up the record of the real one, which
    // is why the next submission succeeds. That success consumes the record, so repeating it fails
    // like the unknown handle did.
    EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle) + 4096, 0, 0, nullptr),
              -1);
    EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, nullptr), 0);
    EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, nullptr), -1);
    // Three submissions were attempted but one request was sent: the refusals happen in the
    // library, before the driver is asked.
    EXPECT_EQ(requests(CAMSIM_REQ_SUBMIT).size(), 1u);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{err(message.c_str()), err(message.c_str())}));
}

TEST_F(Buffers, NoFreeBufferIsBusyWithoutMessage) {
    overlay_entry entry = make(1);
    const int fd = oc_get_fd(0);
    // Each call arms one failure for the next fetch. EAGAIN and ENOBUFS both mean that no buffer
    // is free: the internal style answers nullptr to either, while the public style answers
    // OVERLAY_ERR_BUSY.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EAGAIN), 0);
    EXPECT_EQ(oc_get_overlay_buffer(&entry, 0, nullptr, nullptr), OVERLAY_ERR_BUSY);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, ENOBUFS), 0);
    EXPECT_EQ(oc_get_overlay_buffer_internal(&entry, nullptr, fd), nullptr);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 1, EAGAIN), 0);
    EXPECT_EQ(oc_get_overlay_buffer_internal(&entry, nullptr, fd), nullptr);
    EXPECT_TRUE(zt::log_lines().empty());

    // Two failures are armed, one for each style. A real error must stay distinguishable from
    // busy, so the internal style returns MAP_FAILED here instead of nullptr, and adds a message
    // of its own after the shared one.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_GET_BUFFER, 2, EIO), 0);
    EXPECT_EQ(oc_get_overlay_buffer(&entry, 0, nullptr, nullptr), -1);
    EXPECT_EQ(oc_get_overlay_buffer_internal(&entry, nullptr, fd), MAP_FAILED);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<zt::LogLine>{
            err("libzanthe: Internal error when getting overlay buffer: Input/output error\n"),
            err("libzanthe: Internal error when getting overlay buffer: Input/output error\n"),
            err("libzanthe: Could not mmap overlay buffer\n")}));
}

TEST_F(Buffers, InternalGetGoesOnWithALargerReportedSizeOnly) {
    overlay_entry entry = make(1, 2, 64, 64);  // four pages
    const int fd = oc_get_fd(0);
    const uint32_t real = entry.desc.buffer_size;
    ASSERT_EQ(real, 64u * 64u * 4u);
    // The entry will claim 16384 / 4 = 4096 bytes, a quarter of what the driver reports.
    const uint32_t smaller = real / 4;
    const std::string message = "libzanthe: Sizes are not equal " + std::to_string(smaller) + " " +
                                std::to_string(real) + "\n";
    zt::log_clear();
    entry.desc.buffer_size = smaller;
    const int maps_before = mappings();
    uint32_t offset = 1;
    void *address = oc_get_overlay_buffer_internal(&entry, &offset, fd);
    ASSERT_NE(address, MAP_FAILED);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(mappings(), maps_before + 1);
    // Writes all 16384 bytes although the entry says 4096; this would fault if only the smaller
    // size had been mapped.
    std::memset(address, 0x41, real);
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(message.c_str())});
    // What was mapped is unmapped, whatever size the entry names.
    EXPECT_EQ(oc_submit_overlay_buffer_internal(&entry, address, offset, 0, fd), 0);
    EXPECT_EQ(mappings(), maps_before);
    // Restored first, because displayed() would otherwise read only 4096 bytes and the comparison
    // with the full size would fail.
    entry.desc.buffer_size = real;
    EXPECT_EQ(displayed(entry, 0), Bytes(real, 0x41));

    // A buffer smaller than the caller expects would be overrun: refused.
    const uint32_t larger = real * 2;
    zt::log_clear();
    entry.desc.buffer_size = larger;
    EXPECT_EQ(oc_get_overlay_buffer_internal(&entry, &offset, fd), MAP_FAILED);
    EXPECT_EQ(mappings(), maps_before);
    const std::string refused = "libzanthe: Sizes are not equal " + std::to_string(larger) + " " +
                                std::to_string(real) + "\n";
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(refused.c_str())});
    entry.desc.buffer_size = real;
}

TEST_F(Buffers, SecondaryOfAnotherSizeAbortsTheSubmission) {
    overlay_entry entry = make(3);
    // Arms one altered reply. The fetch still succeeds, since the sizes are compared only when the
    // submission comes to copy.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_GET_BUFFER, 1, CAMSIM_BAD_SECONDARY_SIZE), 0);
    const int handle = oc_get_overlay_buffer(&entry, 0, nullptr, nullptr);
    ASSERT_GE(handle, 0);
    const auto got = requests(CAMSIM_REQ_GET_BUFFER);
    ASSERT_EQ(got.size(), 1u);
    // The size sits 20 bytes into a record: at 76 for the main buffer, and at 96 + 20 = 116 for
    // the first secondary one, whose record starts at 56 + 40.
    const uint32_t main_size = get<uint32_t>(&got[0].returned[56 + 20]);
    const uint32_t secondary = get<uint32_t>(&got[0].returned[96 + 20]);
    ASSERT_NE(main_size, secondary);
    const int maps_before = mappings();
    // Failure must also release whatever was mapped for the copy, hence the mapping count around
    // it.
    EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, nullptr), -1);
    EXPECT_EQ(mappings(), maps_before);
    // The sub-buffer record stays: trying again meets the same mismatch.
    EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, nullptr), -1);
    EXPECT_EQ(requests(CAMSIM_REQ_SUBMIT).size(), 0u);
    const std::string message = "libzanthe: Master and Slave sizes are not equal " +
                                std::to_string(main_size) + " " + std::to_string(secondary) + "\n";
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{err(message.c_str()), err(message.c_str())}));
}

// With export the copy maps the exported descriptors; one that no longer
// maps aborts the submission, which can then be made without export.
TEST_F(Buffers, UnmappableSubBufferAbortsTheSubmission) {
    struct Case {
        uint32_t broken;  // sub-buffer whose descriptor is closed
        const char *message;
    } cases[] = {
        {0, "libzanthe: mmap Failed on main_buff in submit_overlay_buffer\n"},
        {1, "libzanthe: mmap Failed on secondary_buff in submit_overlay_buffer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broken);
        // Two sub-buffers make a copy necessary, and a single buffer leaves no doubt which one the
        // handle means.
        overlay_entry entry = make(2, 1);
        int32_t exported = -1;
        const int handle = oc_get_overlay_buffer(&entry, 1, &exported, nullptr);
        ASSERT_GE(handle, 0);
        const auto got = requests(CAMSIM_REQ_GET_BUFFER);
        ASSERT_EQ(got.size(), 1u);
        // The descriptor is 16 bytes into the record: offset 72 for sub-buffer 0 and 112 for
        // sub-buffer 1. It is taken from the logged reply because the public call returns only the
        // main buffer's descriptor.
        const auto descriptor =
            static_cast<int>(get<uint32_t>(&got[0].returned[56 + 40 * c.broken + 16]));
        ASSERT_EQ(close(descriptor), 0);
        // Also drops the message that the destruction in the previous case logged about its closed
        // descriptor.
        zt::log_clear();
        const int maps_before = mappings();
        EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 1, nullptr),
                  -1);
        EXPECT_EQ(mappings(), maps_before);
        EXPECT_EQ(requests(CAMSIM_REQ_SUBMIT).size(), 0u);
        EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(c.message)});
        // The sub-buffer record stays for a submission from the device.
        EXPECT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 0, nullptr),
                  0);
        oc_overlay_destroy(&entry, oc_get_fd(0));  // the closed number is reported, not kept
        // Without this the second case would find two fetches in the request log and fail its size
        // check.
        camsim_log_clear();
    }
}

TEST_F(Buffers, ExportedBuffersAreRememberedOnceAndClosedAtDestruction) {
    overlay_entry entry = make(2, 2);
    const int before = zt::open_descriptors();
    std::set<int> handles;
    std::set<int32_t> descriptors;
    // Four rounds over two buffers bring buffers round again, so a descriptor recorded anew at
    // each fetch would show in the counts below.
    for (int round = 0; round < 4; ++round) {
        int32_t exported = -1;
        const int handle = oc_get_overlay_buffer(&entry, 1, &exported, nullptr);
        ASSERT_GE(handle, 0);
        handles.insert(handle);
        descriptors.insert(exported);
        ASSERT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 1, nullptr),
                  0);
        EXPECT_EQ(requests(CAMSIM_REQ_GET_BUFFER).back().sent[25], 1);  // export asked
    }
    // A buffer fetched again must give the same descriptor as before, so there are as many
    // distinct descriptors as distinct handles.
    ASSERT_EQ(descriptors.size(), handles.size());
    // Each buffer has two sub-buffers with a descriptor each, though the caller sees only the main
    // one: two handles mean four more open descriptors.
    EXPECT_EQ(zt::open_descriptors(), before + 2 * static_cast<int>(handles.size()));

    // Each descriptor is closed once: a second close would fail and be logged.
    ASSERT_EQ(oc_overlay_destroy(&entry, oc_get_fd(0)), 0);
    EXPECT_EQ(zt::open_descriptors(), before);
    for (const int32_t exported : descriptors) {
        EXPECT_EQ(fcntl(exported, F_GETFD), -1);
    }
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(Buffers, DescriptorThatCannotBeClosedFailsTheDestruction) {
    overlay_entry entry = make(1, 2);
    int32_t exported[2] = {-1, -1};
    // Taken by reference, so each fetch stores its descriptor in the array. The two must differ,
    // or closing one would say nothing about the treatment of the other.
    for (int32_t &descriptor : exported) {
        const int handle = oc_get_overlay_buffer(&entry, 1, &descriptor, nullptr);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle), 0, 1, nullptr),
                  0);
    }
    ASSERT_NE(exported[0], exported[1]);
    ASSERT_EQ(close(exported[0]), 0);  // closed behind the library's back
    EXPECT_EQ(oc_overlay_destroy(&entry, oc_get_fd(0)), -1);
    EXPECT_EQ(camsim_overlay_count(), 0u);       // the kernel overlay is gone all the same
    EXPECT_EQ(fcntl(exported[1], F_GETFD), -1);  // the others are closed still
    const std::string message =
        "libzanthe: Failed to close exported file descriptor: " + std::to_string(exported[0]) +
        "\n";
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(message.c_str())});

    // Nothing of it is left to close when the driver gives the id out again.
    zt::log_clear();
    overlay_entry reused = make(1, 1);
    // The rest is meaningful only if the id really is reused, as records are kept by kernel id.
    ASSERT_EQ(reused.kernel_id, entry.kernel_id);
    const int before = zt::open_descriptors();
    int32_t fresh = -1;
    const int handle = oc_get_overlay_buffer(&reused, 1, &fresh, nullptr);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(oc_submit_overlay_buffer(&reused, static_cast<uint32_t>(handle), 0, 1, nullptr), 0);
    // One buffer with one sub-buffer adds one descriptor. The clean destruction below shows that
    // the number which failed to close earlier is not tried again.
    EXPECT_EQ(zt::open_descriptors(), before + 1);
    EXPECT_EQ(oc_overlay_destroy(&reused, oc_get_fd(0)), 0);
    EXPECT_EQ(zt::open_descriptors(), before);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(Buffers, ExportWithoutDescriptorOutFailsAfterTheDriverHandedOut) {
    overlay_entry entry = make(1);
    EXPECT_EQ(oc_get_overlay_buffer(&entry, 1, nullptr, nullptr), -1);
    // The request reaches the driver before the missing out pointer makes the call fail, so the
    // driver counts the buffer as handed out.
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(kid(entry), &info), 0);
    EXPECT_EQ(info.buffers_handed_out, 1u);
}

TEST_F(Buffers, OutOfContractRepliesNeverIndexPastTheTables) {
    overlay_entry entry = make(1);
    const int fd = oc_get_fd(0);
    // The records of a reply have room for four sub-buffers, so a count of five must fail the call
    // before anything is stored by it.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_GET_BUFFER, 1, CAMSIM_BAD_FIVE_SUBBUFFERS), 0);
    EXPECT_EQ(oc_get_overlay_buffer(&entry, 0, nullptr, nullptr), -1);
    const std::string five = "libzanthe: Driver reported 5 sub-buffers for overlay " +
                             std::to_string(kid(entry)) + ", expected 1 to 4\n";
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(five.c_str())});

    // Kernel ids beyond the tables are refused before any request.
    zt::log_clear();
    camsim_log_clear();
    // The inner functions are called directly, because they take the kernel id as an argument and
    // so accept values that no created overlay has.
    overlay_buffer_result result{};
    EXPECT_EQ(get_overlay_buffer(fd, 100, 0, 0, nullptr, &result), -1);
    // The largest 32-bit id must be rejected too, and printed unsigned as 4294967295; taken as
    // signed it would be -1 and could slip under an upper bound.
    EXPECT_EQ(submit_overlay_buffer(fd, 0xffffffffu, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(camsim_log_count(), 0u);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{err("libzanthe: Invalid kernel id 100\n"),
                                        err("libzanthe: Invalid kernel id 4294967295\n")}));
}

// Another process destroys an overlay whose 16 buffers this process exported,
// and the driver gives the id to a new overlay elsewhere: its buffer would be
// a seventeenth.
TEST_F(Buffers, SeventeenthExportedBufferIsRefused) {
    overlay_entry first = make(1, 16);
    overlay_entry after = make(1, 1);  // keeps the freed range too small for the next one
    std::set<int> handles;
    // Nothing is submitted in between, so each fetch has to deliver another buffer; the handle
    // count confirms that all 16 were exported.
    for (int i = 0; i < 16; ++i) {
        int32_t exported = -1;
        const int handle = oc_get_overlay_buffer(&first, 1, &exported, nullptr);
        ASSERT_GE(handle, 0);
        handles.insert(handle);
    }
    ASSERT_EQ(handles.size(), 16u);

    // The destruction has to happen in another process: done here through the library, it would
    // also clear this process's record of the 16 descriptors.
    const int status = zt::run_in_child([&first] {
        const int fd = open("/dev/cam0", O_RDWR);
        overlay_entry bigger = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 64);
        bigger.desc.buffer_count = 16;
        if (o_destroy_overlay(fd, static_cast<uint32_t>(first.kernel_id)) != 0 ||
            oc_overlay_create(&bigger, fd) != 0) {
            return 1;
        }
        // The status tells the failures apart: 1 when destroying or creating failed, 2 when the
        // new overlay got a different id, which would leave the case untested.
        return bigger.kernel_id == first.kernel_id ? 0 : 2;
    });
    ASSERT_EQ(status, 0);

    zt::log_clear();
    const int before = zt::open_descriptors();
    int32_t exported = -1;
    // The old entry still works as an argument because its kernel id now names the new overlay,
    // while the 16 places recorded under that id are all taken.
    EXPECT_EQ(oc_get_overlay_buffer(&first, 1, &exported, nullptr), -1);
    EXPECT_EQ(exported, -1);
    EXPECT_EQ(zt::open_descriptors(), before);  // the reply's descriptor is not kept
    const std::string many = "libzanthe: Too many exported buffers for overlay " +
                             std::to_string(kid(first)) + ", at most 16\n";
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(many.c_str())});
    (void)after;
}

}  // namespace
