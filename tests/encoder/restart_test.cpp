// An encoder killed and restarted: the kernel overlays its stream contexts
// made stay in the driver when it dies, and the stream's next context
// destroys them, but never those of a live context or a client's.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

// What the record named when each destruction request was served, in order.
struct AtDestructions {
    const Record *record = nullptr;
    std::vector<std::vector<int32_t>> named;
};

int note_destruction(uint32_t code, uint8_t *, uint32_t, int *, void *user) {
    auto *at = static_cast<AtDestructions *>(user);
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

TEST_F(RestartTest, APlaceOfADeadProcessNeverCostsAClientItsOverlay) {
    const int raw_handle = show_raw(50);
    const auto raw_id = static_cast<int32_t>(peek(raw_handle).kernel_id);
    overlay_entry own{};
    own.type = OVERLAY_TYPE_TEXT;
    own.desc.width = 16;
    own.desc.height = 16;
    own.desc.buffer_count = 1;
    own.desc.scale = 1.0f;
    ASSERT_EQ(oc_overlay_create(&own, fd), 0);
    // A place as a dead encoder left it, naming its text, a client's raw
    // overlay (no overlay of the dead context's), and ids no driver gives.
    destroy_context(make_context());
    const zt::MappedEncoderRecord record = zt::map_encoder_record(0, 0);
    ASSERT_NE(record, nullptr);
    Place &place = record->places[7];
    place.pid = dead_pid();
    place.ids[0] = own.kernel_id;
    place.ids[1] = raw_id;
    place.ids[2] = 100;
    place.ids[3] = -4;

    make_context();
    EXPECT_EQ(live_overlays(), std::vector<uint32_t>{static_cast<uint32_t>(raw_id)});
    EXPECT_EQ(place.pid, 0);
    EXPECT_EQ(std::count(std::begin(place.ids), std::end(place.ids), 0), 16);
}

// The record names each kernel overlay a context makes from right after its
// creation request to right before its destruction request, also while the
// context itself is destroyed.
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
    for (size_t i = 0; i < destructions.size(); ++i) {
        const auto id = static_cast<int32_t>(destructions[i].argument);
        EXPECT_EQ(std::count(at.named[i].begin(), at.named[i].end(), id), 0)
            << "destruction " << i << " of overlay " << id;
    }
}

}  // namespace
}  // namespace frame_test
