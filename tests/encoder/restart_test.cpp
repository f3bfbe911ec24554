// An encoder killed and restarted: the kernel overlays its stream contexts
// made stay in the driver when it dies, and the stream's next context
// destroys them, but never those of a live context or a client's.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "frame_fixture.hpp"

namespace frame_test {
namespace {

// The record a context of channel 0 keeps its kernel overlays in: eight
// places of a process id, a reserved word and sixteen kernel ids.
struct Place {
    int32_t pid;
    uint32_t reserved;
    int32_t ids[16];
};
struct Record {
    Place places[8];
};

Record *map_record(uint32_t stream) {
    const std::string name = "/ovl_encoder_0_" + std::to_string(stream);
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        return nullptr;
    }
    void *address = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return address == MAP_FAILED ? nullptr : static_cast<Record *>(address);
}

// A process id that names no process any more.
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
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
    // While it lives, a second context of the stream leaves its overlays.
    const pid_t second = start_encoder();
    EXPECT_EQ(live_overlays().size(), 9u);

    kill(first, SIGKILL);
    reap(first);
    // Killed and not reaped yet: a zombie is dead too.
    kill(second, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(second), &ended, WEXITED | WNOWAIT), 0);
    overlay_stream_context *context = make_context();
    EXPECT_EQ(live_overlays(), clients);
    reap(second);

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
    make_context();
    Record *record = map_record(0);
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
    munmap(record, sizeof(Record));
}

}  // namespace
}  // namespace frame_test
