// The encoder process: one stream context per stream; every frame of every
// stream is set up with overlay_setup_in_encreq at 30 frames a second, with
// the frame's own capture time for the text modifiers.  Every sixth frame of
// each stream is composed by the simulated driver and written as PNG by a
// writer thread, so that writing never holds up the frames.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim.h"
#include "demo.hpp"
#include "phrasemill.h"
#include "zanthe.h"

namespace demo {

namespace {

// Sets up overlays for every stream frame by frame against fixed wall-clock times, and measures
// what each set-up costs. encoder_main makes one context per stream, sleeps until a frame is due,
// sets up all streams and sorts each result into drawn, passed or failed with the help of the
// driver's log. Sampled frames are composed on that same thread and moved into a FrameWriter,
// whose own thread turns them into PNG files and lines of frames.tsv. The two threads share the
// queue, the closing flag and the failure count under one mutex. The failure count is final only
// after finish() has drained the queue and joined the thread.
struct ContextRelease {
    void operator()(overlay_stream_context *context) const {
        overlay_stream_context_destroy(context);
    }
};
using StreamContext = std::unique_ptr<overlay_stream_context, ContextRelease>;

// unique_ptr calls its deleter only for a non-null pointer, so a context that was never made does
// not reach phrasemill_exit.
struct FormatterRelease {
    void operator()(phrasemill_context *context) const { phrasemill_exit(context); }
};

// A composed frame on its way to its PNG file.
struct Capture {
    uint32_t stream;
    int frame;
    int64_t time_ns;
    uint32_t width;
    uint32_t height;
    // One word per pixel, width * height in all. A 1920x1080 capture holds 8,294,400 bytes, which
    // is why captures are moved through the queue and not copied.
    std::vector<uint32_t> argb;
};

// Writes captures in order on a thread of its own, and lists each in
// frames.tsv for the contact sheet and the preview.
class FrameWriter {
  public:
    // The thread starts in the constructor's body, when the mutex, the queue and the flags it uses
    // are already initialised.
    explicit FrameWriter(std::string out)
        : out_(std::move(out)), list_(std::fopen((out_ + "/frames.tsv").c_str(), "w")) {
        thread_ = std::thread([this] { work(); });
    }
    // The running thread holds this object's address, so the object must stay where it was made.
    // Deleting the copies also leaves it without implicit moves.
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;
    ~FrameWriter() { finish(); }
    // Writes what is queued and closes the list; the number of frames that
    // could not be written.
    int finish() {
        // A second call, such as the destructor's after an explicit finish(), finds the thread
        // joined and the list null, and only returns the count again.
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                closing_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        // By now the thread has ended, so the list and the count need no lock. Buffered lines may
        // reach the disk only in fclose, so a failed close counts as one more failure.
        if (list_ != nullptr && std::fclose(list_) != 0) {
            ++failures_;
        }
        list_ = nullptr;
        return failures_;
    }
    bool listing() const { return list_ != nullptr; }
    void push(Capture capture) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(capture));
        }
        ready_.notify_one();
    }

  private:
    void work() {
        for (;;) {
            Capture capture;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                // The predicate covers a notification that came before the wait as well as a
                // spurious wake-up. Closing alone does not end the loop: the thread returns only
                // once the queue is empty, so captures pushed before finish() are still written.
                ready_.wait(hold, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                capture = std::move(queue_.front());
                queue_.pop_front();
            }
            char name[64];
            // The name is relative to the output folder and goes into the list in that form. Frame
            // 6 of stream 1 becomes stream1/frame-00006.png.
            std::snprintf(name, sizeof name, "stream%u/frame-%05d.png", capture.stream,
                          capture.frame);
            const std::string path = out_ + "/" + name;
            const bool written = camsim_write_png(path.c_str(), capture.argb.data(), capture.width,
                                                  capture.height) == 0;
            // The lock was free while the PNG was encoded, so push() did not have to wait for the
            // disk. The list line follows only after a successful write, so frames.tsv names no
            // picture that failed.
            std::lock_guard<std::mutex> hold(mutex_);
            if (!written) {
                ++failures_;
            } else if (list_ != nullptr) {
                std::fprintf(list_, "%u\t%d\t%lld\t%ux%u\t%s\n", capture.stream, capture.frame,
                             static_cast<long long>(capture.time_ns), capture.width, capture.height,
                             name);
            }
        }
    }

    // Must stay declared before list_: members are initialised in the order of declaration, and
    // the fopen call builds its path from out_.
    std::string out_;
    FILE *list_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Capture> queue_;
    bool closing_ = false;
    int failures_ = 0;
    std::thread thread_;
};

// What the driver heard from this process during one set-up: whether it
// made or drew (submitted) an overlay.
bool drew_since(uint32_t first_record, pid_t self) {
    // The end is read once, so records that arrive during the scan do not lengthen it.
    const uint32_t end = camsim_log_count();
    camsim_request_record record;
    for (uint32_t sequence = first_record; sequence < end; ++sequence) {
        // Client processes talk to the same driver while the encoder runs, so records of another
        // pid say nothing about this set-up.
        if (camsim_log_get(sequence, &record) == 0 && record.pid == self &&
            (record.code == CAMSIM_REQ_SUBMIT || record.code == CAMSIM_REQ_CREATE)) {
            return true;
        }
    }
    return false;
}

// Takes a copy to sort, so the caller's costs keep their order. The rank is rounded to the nearest
// index: for 600 costs and p = 0.99, 0.99 * 599 + 0.5 = 593.51 gives index 593, and p = 1.0 gives
// the last one, 599.
double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    std::sort(sorted.begin(), sorted.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

std::string duration_text(double microseconds) {
    char text[32];
    if (microseconds >= 1000) {
        std::snprintf(text, sizeof text, "%.2f ms", microseconds / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.0f us", microseconds);
    }
    return text;
}

// For measuring intervals: unlike CLOCK_REALTIME, which paces the frames, this clock does not jump
// when the system time is set.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Keeps one line up to date on a terminal; elsewhere a line a second.
void progress(int frame, int frames, bool last) {
    // On a terminal the carriage return overwrites the line in place and only the last call ends
    // it. In a file or pipe only frames 30, 60 and so on and the last one are printed, each on its
    // own line.
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!terminal && frame % kFramesPerSecond != 0 && !last) {
        return;
    }
    std::fprintf(stderr, "%szanthe-demo: encoder frame %d of %d (%.1f s)%s", terminal ? "\r" : "",
                 frame, frames, static_cast<double>(frame) / kFramesPerSecond,
                 terminal && !last ? "" : "\n");
    std::fflush(stderr);
}

}  // namespace

int encoder_main(const Run &run) {
    const int fd = overlay_get_channel_fd(kChannel);
    if (fd < 0) {
        std::fprintf(stderr, "zanthe-demo encoder: no device for channel %u\n", kChannel);
        return 1;
    }
    constexpr size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];
    // Three encode requests in flight per stream, as an encoder keeps them.
    constexpr int kRequests = 3;
    // Declared before the formatter and the writer, so on return the writer finishes first and the
    // contexts are released last.
    StreamContext contexts[kStreamCount];
    overlay_encode_request requests[kStreamCount][kRequests] = {};
    for (size_t i = 0; i < kStreamCount; ++i) {
        const StreamSize &s = kStreams[i];
        contexts[i].reset(overlay_stream_context_create(
            fd, kChannel, s.stream, 2, s.width, s.height, s.width, s.height,
            OVERLAY_FILTER_IMAGES | OVERLAY_FILTER_TEXT | OVERLAY_FILTER_RAW));
        if (!contexts[i]) {
            std::fprintf(stderr, "zanthe-demo encoder: no stream context for stream %u\n",
                         s.stream);
            return 1;
        }
    }
    std::unique_ptr<phrasemill_context, FormatterRelease> formatter(phrasemill_init(nullptr));
    FrameWriter writer(run.out);
    if (!writer.listing()) {
        std::fprintf(stderr, "zanthe-demo encoder: cannot write %s/frames.tsv\n", run.out.c_str());
        return 1;
    }

    const pid_t self = getpid();
    const int frames = static_cast<int>(run.seconds * kFramesPerSecond);
    std::vector<double> costs;
    // Reserving room for every cost, 300 * 2 = 600 in a run of 10 seconds, keeps the frame loop
    // free of reallocation.
    costs.reserve(static_cast<size_t>(frames) * kStreamCount);
    int drawn = 0;
    int rebuilt = 0;
    int passed = 0;
    int failed = 0;
    for (int frame = 0; frame < frames; ++frame) {
        // Each time is derived from frame 0 and multiplied before it is divided, so neither
        // rounding nor a slow frame shifts the later ones. Frame 1 is due after 33,333,333 ns and
        // frame 30 after exactly one second.
        const int64_t capture_ns =
            run.start_ns + static_cast<int64_t>(frame) * 1000000000LL / kFramesPerSecond;
        sleep_until_ns(capture_ns);
        timeval capture_time{};
        capture_time.tv_sec = static_cast<time_t>(capture_ns / 1000000000LL);
        capture_time.tv_usec = static_cast<suseconds_t>(capture_ns / 1000 % 1000000);
        // Holds a pointer to this iteration's capture_time, so the arguments are good only for the
        // set-ups of this frame.
        const text_modifier_args args = {formatter.get(), &capture_time};

        for (size_t i = 0; i < kStreamCount; ++i) {
            // The requests are used in turn: frame 3 gets the request of frame 0 again, with
            // whatever that set-up left in it.
            overlay_encode_request &request = requests[i][frame % kRequests];
            const uint32_t version = contexts[i]->version;
            // The version and the log position must be read before the set-up, as both are
            // compared with their state after it.
            const uint32_t first_record = camsim_log_count();
            const int64_t before = monotonic_ns();
            const int result = overlay_setup_in_encreq(contexts[i].get(), &request, &args);
            const int64_t after = monotonic_ns();
            costs.push_back(static_cast<double>(after - before) / 1000.0);
            if (result != 0) {
                ++failed;
            } else if (drew_since(first_record, self)) {
                ++drawn;
                rebuilt += contexts[i]->version != version ? 1 : 0;
            } else {
                ++passed;
            }
        }
        if (frame % kCaptureEvery == 0) {
            for (const StreamSize &s : kStreams) {
                Capture capture{s.stream, frame, capture_ns, s.width, s.height, {}};
                capture.argb.resize(static_cast<size_t>(s.width) * s.height);
                const StreamSize &source = kStreams[0];
                // Stream 0 is composed at its own size. A stream of another width, such as
                // 640x360, is composed from the 1920x1080 source and scaled down.
                const int composed = s.width == source.width
                                         ? camsim_compose_frame(kChannel, s.stream, s.width,
                                                                s.height, capture.argb.data())
                                         : camsim_compose_scaled_frame(
                                               kChannel, s.stream, source.width, source.height,
                                               s.width, s.height, capture.argb.data());
                if (composed == 0) {
                    writer.push(std::move(capture));
                }
            }
        }
        progress(frame + 1, frames, frame + 1 == frames);
    }

    // Waits for the queued pictures, so that the exit status below can take failed writes into
    // account.
    const int write_failures = writer.finish();
    const int total = static_cast<int>(costs.size());
    std::printf(
        "zanthe-demo: encoder set up %d frames (%d per stream, 2 streams) at %d frames "
        "a second\n",
        total, frames, kFramesPerSecond);
    std::printf("zanthe-demo: per-frame set-up cost p50 %s, p99 %s, max %s\n",
                duration_text(percentile(costs, 0.50)).c_str(),
                duration_text(percentile(costs, 0.99)).c_str(),
                duration_text(percentile(costs, 1.0)).c_str());
    std::printf(
        "zanthe-demo: frames drawn %d (%d of them after a change of the overlay set), "
        "passed through %d, failed %d\n",
        drawn, rebuilt, passed, failed);
    std::fflush(stdout);
    if (write_failures != 0) {
        std::fprintf(stderr, "zanthe-demo encoder: %d frames could not be written\n",
                     write_failures);
    }
    return failed == 0 && write_failures == 0 ? 0 : 1;
}

}  // namespace demo
