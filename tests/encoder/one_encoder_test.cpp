// An encoder across the set-up process's work: a registry made again (or
// removed) while a stream context runs, and a second context of a stream
// that a live process already encodes.
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "frame_fixture.hpp"

namespace frame_test {
namespace {

using zt::LogLine;

// What the set-up process does, in a process of its own (the library's
// tear-down closes that process's device descriptors): every overlay of the
// table is destroyed, then the registry is made again or removed.
void run_set_up(bool remove_only) {
    const pid_t child = fork();
    if (child == 0) {
        overlay_destroy_all();  // -1 when there is no table yet: nothing to destroy
        _exit((remove_only ? overlay_deinit() : overlay_init(nullptr)) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
}

class OneEncoderTest : public FrameTest {
  protected:
    int frame(overlay_stream_context *context) {
        const int result = overlay_setup_in_encreq(context, &request_, clock_.args());
        clock_.tick();
        return result;
    }
    FrameClock clock_;
    overlay_encode_request request_{};
};

// The registry is made again while the encoder runs: what is placed after it
// shows in the next frame, and nothing of the old registry stays.  Removed
// for a while first, the frames fail with one warning until it is back.
TEST_F(OneEncoderTest, AContextFollowsARegistryMadeAgain) {
    const LogLine no_registry = {
        LOG_WARNING,
        "libzanthe: No overlay registry: stream 0 of channel 0 shows no overlays until one is "
        "made\n"};
    for (const bool removed_first : {false, true}) {
        SCOPED_TRACE(removed_first ? "deinit, then init" : "init");
        run_set_up(false);  // a fresh registry for each case
        show_text("Before", 40);
        overlay_stream_context *context = make_context();
        ASSERT_EQ(frame(context), 0);
        ASSERT_EQ(visible_map(0).size(), 1u);

        zt::log_clear();
        if (removed_first) {
            run_set_up(true);
            EXPECT_EQ(frame(context), -1);
            EXPECT_EQ(frame(context), -1);
            EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{no_registry});
            EXPECT_EQ(visible_map(0), std::vector<uint32_t>{});
            EXPECT_EQ(live_overlays(), std::vector<uint32_t>{});
        }
        run_set_up(false);
        ASSERT_EQ(frame(context), 0);
        EXPECT_EQ(visible_map(0), std::vector<uint32_t>{});
        EXPECT_EQ(live_overlays(), std::vector<uint32_t>{});

        const int raw = show_raw(10);
        show_text("After", 40);
        ASSERT_EQ(frame(context), 0);
        const auto raw_id = static_cast<uint32_t>(zt::stored_entry(raw).kernel_id);
        const std::vector<uint32_t> shown = visible_map(0);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_NE(shown[0], raw_id);  // the text, made for the stream
        EXPECT_EQ(shown[1], raw_id);
        EXPECT_EQ(live_overlays().size(), 2u);
        EXPECT_EQ(zt::log_lines().size(), removed_first ? 1u : 0u);
        destroy_context(context);
    }
}

// A stream has one encoder: while a live process (this one or another)
// holds a context of it, another context of the same channel and stream is
// refused and names the holder; other streams and channels are not held.
// A holder that died gives its place up, as after a crash.
TEST_F(OneEncoderTest, ASecondContextOfAStreamIsRefused) {
    const auto refused = [](pid_t holder) {
        return LogLine{
            LOG_ERR, "libzanthe: Stream 0 of channel 0 already has a stream context, in process " +
                         std::to_string(holder) + "\n"};
    };
    overlay_stream_context *context = make_context();
    EXPECT_EQ(overlay_stream_context_holder(0, 0), getpid());
    EXPECT_EQ(overlay_stream_context_holder(0, 1), 0);
    zt::log_clear();
    EXPECT_EQ(overlay_stream_context_create(fd, 0, 0, 2, 1280, 720, 0, 0, 7), nullptr);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{refused(getpid())});
    keep(overlay_stream_context_create(fd, 0, 1, 2, 1280, 720, 0, 0, 7));
    keep(overlay_stream_context_create(fd, 1, 0, 2, 1280, 720, 0, 0, 7));
    destroy_context(context);
    EXPECT_EQ(overlay_stream_context_holder(0, 0), 0);

    // Another process holds it, then is killed (and not reaped yet).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t encoder = fork();
    if (encoder == 0) {
        const char made =
            overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7) != nullptr ? 1 : 0;
        (void)!write(ready[1], &made, 1);
        for (;;) {
            pause();
        }
    }
    char made = 0;
    EXPECT_EQ(read(ready[0], &made, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(overlay_stream_context_holder(0, 0), encoder);
    zt::log_clear();
    EXPECT_EQ(overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7), nullptr);
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{refused(encoder)});

    kill(encoder, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(encoder), &ended, WEXITED | WNOWAIT), 0);
    context = make_context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(overlay_stream_context_holder(0, 0), getpid());
    waitpid(encoder, nullptr, 0);
    show_raw(10);
    EXPECT_EQ(frame(context), 0);
    EXPECT_EQ(visible_map(0).size(), 1u);
}

}  // namespace
}  // namespace frame_test
