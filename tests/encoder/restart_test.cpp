// An encoder killed and restarted: the kernel overlays its stream contexts
// made stay in the driver when it dies, and the stream's next context
// destroys them, but never those of a live context or a client's.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "encoder_record.hpp"
#include "frame_fixture.hpp"
#include "request_log.hpp"

namespace frame_test {
namespace {

using Place = zt::EncoderRecordPlace;
using Record = zt::EncoderRecord;

// A process id that names no process any more.
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

bool names(const Record &record, int32_t kernel_id) {
    for (const Place &place : record.places) {
        if (place.pid != 0 && std::count(std::begin(place.ids), std::end(place.ids), kernel_id)) {
            return true;
        }
    }
    return false;
}

// What the record named when each destruction request was served, in order,
// and how many creation requests were served while a place said one was in
// flight.
struct AtDestructions {
    const Record *record = nullptr;
    std::vector<std::vector<int32_t>> named;
    int creations_announced = 0;
};

int note_destruction(uint32_t code, uint8_t *, uint32_t, int *, void *user) {
    auto *at = static_cast<AtDestructions *>(user);
    if (code == CAMSIM_REQ_CREATE) {
        for (const Place &place : at->record->places) {
            at->creations_announced += place.pid != 0 && place.creating == 1 ? 1 : 0;
        }
    }
    if (code == CAMSIM_REQ_DESTROY) {
        std::vector<int32_t> ids;
        for (const Place &place : at->record->places) {
            for (const int32_t id : place.ids) {
                if (place.pid != 0 && id != 0) {
                    ids.push_back(id);
                }
            }
        }
        at->named.push_back(ids);
    }
    return 0;
}

class RestartTest : public FrameTest {
  protected:
    // Every kind of overlay a stream makes for itself, and a raw one.
    void show_everything() {
        raw = show_raw(50);
        show_text("Gate 3", 40);
        show_picture(false, 30);
        show_canvas(20);
        show_text("%H:%M:%S", 10);
    }
    // An encoder process sets up a frame of stream 0, says so through the
    // pipe and waits to be killed.
    pid_t start_encoder() {
        const pid_t encoder = fork();
        if (encoder == 0) {
            overlay_stream_context *context =
                overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7);
            FrameClock clock;
            overlay_encode_request request{};
            const char done = overlay_setup_in_encreq(context, &request, clock.args()) == 0 ? 1 : 0;
            (void)!write(pipe_ends[1], &done, 1);
            for (;;) {
                pause();
            }
        }
        encoders.push_back(encoder);
        char done = 0;
        EXPECT_EQ(read(pipe_ends[0], &done, 1), 1);
        EXPECT_EQ(done, 1);
        return encoder;
    }
    void reap(pid_t encoder) {
        waitpid(encoder, nullptr, 0);
        std::erase(encoders, encoder);
    }
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_EQ(pipe(pipe_ends), 0);
    }
    void TearDown() override {
        for (const pid_t encoder : std::vector<pid_t>(encoders)) {
            kill(encoder, SIGKILL);
            reap(encoder);
        }
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        FrameTest::TearDown();
    }

    int raw = 0;
    int pipe_ends[2] = {-1, -1};
    std::vector<pid_t> encoders;
};

TEST_F(RestartTest, TheStreamsNextContextDestroysWhatAKilledEncoderMade) {
    show_everything();
    const std::vector<uint32_t> clients = live_overlays();
    ASSERT_EQ(clients.size(), 1u);  // the raw overlay's
    const pid_t first = start_encoder();
    const std::vector<uint32_t> made_by_first = live_overlays();
    ASSERT_EQ(made_by_first.size(), 5u);  // text, picture, canvas and clock

    // Killed and not reaped yet: a zombie is dead too.
    kill(first, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(first), &ended, WEXITED | WNOWAIT), 0);
    overlay_stream_context *context = make_context();
    EXPECT_EQ(live_overlays(), clients);
    reap(first);

    // The new context makes its own and destroys them as ever.
    FrameClock clock;
    overlay_encode_request request{};
    ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
    EXPECT_EQ(live_overlays().size(), 5u);
    destroy_context(context);
    EXPECT_EQ(live_overlays(), clients);
    // ... and gives its place up: a later context finds nothing to destroy.
    camsim_log_clear();
    keep(overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7));
    EXPECT_EQ(count(CAMSIM_REQ_DESTROY), 0u);
}

// A place as a dead encoder left it: its overlays go, also one whose
// destruction request was in flight (negated: the driver had not served it
// yet) and one its creation request in flight had made (the driver wrote
// its id into the place's payload), but never a client's overlay, nor one
// another place names (an id the driver handed out again after serving
// that request), nor the id of an earlier creation's reply.
TEST_F(RestartTest, APlaceOfADeadProcessNeverCostsAClientItsOverlay) {
    const int raw_handle = show_raw(50);
    const auto raw_id = static_cast<int32_t>(peek(raw_handle).kernel_id);
    const auto make_own = [this] {
        overlay_entry own{};
        own.type = OVERLAY_TYPE_TEXT;
        own.desc.width = 16;
        own.desc.height = 16;
        own.desc.buffer_count = 1;
        own.desc.scale = 1.0f;
        EXPECT_EQ(oc_overlay_create(&own, fd), 0);
        return own.kernel_id;
    };
    const int32_t own = make_own(), in_flight = make_own(), reused = make_own();
    const int32_t being_made = make_own(), made_before = make_own();
    destroy_context(make_context());
    const zt::MappedEncoderRecord record = zt::map_encoder_record(0, 0);
    ASSERT_NE(record, nullptr);
    Place &place = record->places[7];
    place.pid = dead_pid();
    const int32_t named[] = {own, raw_id, 100, -in_flight, -raw_id, -reused, INT32_MIN};
    std::copy(std::begin(named), std::end(named), place.ids);
    place.creating = 1;
    std::memcpy(place.creation + 380, &being_made, sizeof being_made);
    Place &answered = record->places[5];
    answered.pid = dead_pid();
    std::memcpy(answered.creation + 380, &made_before, sizeof made_before);
    // A place a live process is emptying (no holder of the stream).
    Place &live = record->places[6];
    live.pid = -getpid();
    live.ids[0] = reused;

    make_context();
    EXPECT_EQ(live_overlays(),
              (std::vector<uint32_t>{static_cast<uint32_t>(raw_id), static_cast<uint32_t>(reused),
                                     static_cast<uint32_t>(made_before)}));
    EXPECT_EQ(place.pid, 0);
    EXPECT_EQ(place.creating, 0u);
    EXPECT_EQ(answered.pid, 0);
    EXPECT_EQ(std::count(std::begin(place.ids), std::end(place.ids), 0), 16);
    EXPECT_EQ(live.pid, -getpid());
    EXPECT_EQ(live.ids[0], reused);
    live = Place{};
}

// The record names each kernel overlay a context makes from right after its
// creation request until its destruction request is answered, negated while
// that request is in flight, also while the context itself is destroyed.
TEST_F(RestartTest, TheRecordNamesEachOverlayExactlyWhileItExists) {
    show_everything();
    const int gate = show_text("Gate 4", 35);
    overlay_stream_context *context = make_context();
    const zt::MappedEncoderRecord record = zt::map_encoder_record(0, 0);
    ASSERT_NE(record, nullptr);
    int creations = 0, created_unnamed = 0;
    zt::hook_overlay_create([&](overlay_entry *entry, int fd, zt::OverlayCreate create) {
        const int created = create(entry, fd);
        ++creations;
        created_unnamed += created >= 0 && !names(*record, entry->kernel_id) ? 1 : 0;
        return created;
    });
    AtDestructions at;
    at.record = record.get();
    camsim_set_reply_hook(note_destruction, &at);
    FrameClock clock;
    overlay_encode_request request{};
    for (int frame = 0; frame < 6; ++frame) {
        ASSERT_EQ(overlay_setup_in_encreq(context, &request, clock.args()), 0);
        // A change of the table: the next frame destroys and makes again.
        ASSERT_EQ(overlay_set_visibility(gate, frame % 2, 0), 0);
        clock.tick();
    }
    destroy_context(context);
    camsim_set_reply_hook(nullptr, nullptr);
    zt::hook_overlay_create(nullptr);

    // Every destruction since the context was made is the context's.
    const std::vector<camsim_request_record> destructions = zt::requests(CAMSIM_REQ_DESTROY);
    ASSERT_EQ(destructions.size(), at.named.size());
    EXPECT_GE(destructions.size(), 10u);
    EXPECT_GE(creations, 10);
    EXPECT_EQ(created_unnamed, 0);
    EXPECT_EQ(at.creations_announced, creations);
    for (size_t i = 0; i < destructions.size(); ++i) {
        const auto id = static_cast<int32_t>(destructions[i].argument);
        EXPECT_EQ(std::count(at.named[i].begin(), at.named[i].end(), id), 0)
            << "destruction " << i << " of overlay " << id;
        EXPECT_EQ(std::count(at.named[i].begin(), at.named[i].end(), -id), 1)
            << "destruction " << i << " of overlay " << id;
    }
    for (const Place &place : record->places) {
        EXPECT_EQ(std::count(std::begin(place.ids), std::end(place.ids), 0), 16) << "all answered";
    }
}

// Client calls keep the same record, "/ovl_clients", of the driver overlays
// they hold while no entry names them: a creation is announced there before
// its request, and the place is free again when the call returns.  The next
// client call destroys what a dead call's place names, except what the
// table names (the entry was stored before the death).
int note_client_creation(uint32_t code, uint8_t *, uint32_t, int *, void *user) {
    auto *announced = static_cast<int *>(user);
    zt::ClientRecord record{};
    if (code == CAMSIM_REQ_CREATE && zt::read_client_record(&record)) {
        for (const Place &place : record.places) {
            *announced += place.pid == getpid() && place.creating == 1 ? 1 : 0;
        }
    }
    return 0;
}

TEST_F(RestartTest, WhatADeadClientCallHeldGoesWithTheNextClientCall) {
    int announced = 0;
    camsim_set_reply_hook(note_client_creation, &announced);
    const int raw_handle = show_raw(50);
    camsim_set_reply_hook(nullptr, nullptr);
    EXPECT_EQ(announced, 1);
    zt::ClientRecord after{};
    ASSERT_TRUE(zt::read_client_record(&after));
    for (const Place &place : after.places) {
        EXPECT_EQ(place.pid, 0);
    }

    const auto raw_id = static_cast<int32_t>(peek(raw_handle).kernel_id);
    overlay_entry made{};
    made.type = OVERLAY_TYPE_RAW;
    made.desc.width = 16;
    made.desc.height = 16;
    made.desc.buffer_count = 1;
    made.desc.format = OVERLAY_FORMAT_ARGB8888;
    made.desc.scale = 1.0f;
    ASSERT_EQ(oc_overlay_create(&made, fd), 0);
    const int fd_record = shm_open("/ovl_clients", O_RDWR, 0);
    ASSERT_GE(fd_record, 0);
    auto *record = static_cast<zt::ClientRecord *>(
        mmap(nullptr, sizeof(zt::ClientRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd_record, 0));
    close(fd_record);
    ASSERT_NE(record, MAP_FAILED);
    Place &dead = record->places[3];
    dead.pid = dead_pid();
    dead.ids[0] = made.kernel_id;  // made, not stored yet
    dead.ids[1] = raw_id;          // stored before the death

    camsim_log_clear();
    EXPECT_EQ(overlay_destroy(OVERLAY_MAX_HANDLES), OVERLAY_ERR_BAD_HANDLE);
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{static_cast<uint32_t>(raw_id)});
    EXPECT_EQ(count(CAMSIM_REQ_DESTROY), 1u);
    EXPECT_EQ(dead.pid, 0);
    EXPECT_EQ(std::count(std::begin(dead.ids), std::end(dead.ids), 0), 16);
    munmap(record, sizeof(zt::ClientRecord));
}

// A process keeps the client calls' record mapped between calls; removed
// and made again (a new registry), the next call records in the new one.
TEST_F(RestartTest, ClientCallsRecordInTheRecordNowThere) {
    show_raw(50);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(shm_unlink("/ovl_clients"), 0);
        int announced = 0;
        camsim_set_reply_hook(note_client_creation, &announced);
        show_raw(60 + round);
        camsim_set_reply_hook(nullptr, nullptr);
        EXPECT_EQ(announced, 1);
    }
}

// Threads of a process share the kept record, each call in a place of its
// own: calls of several threads at once leave every place free.
TEST_F(RestartTest, ClientCallsOfSeveralThreadsShareTheRecord) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                overlay_desc desc = chan_test::raw_desc(10);
                const int handle = overlay_create(&desc, 0, -1, 0);
                failures += handle <= 0 || overlay_destroy(handle) != 0;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    zt::ClientRecord after{};
    ASSERT_TRUE(zt::read_client_record(&after));
    for (const Place &place : after.places) {
        EXPECT_EQ(place.pid, 0);
        EXPECT_EQ(std::count(std::begin(place.ids), std::end(place.ids), 0), 16);
    }
}

}  // namespace
}  // namespace frame_test
