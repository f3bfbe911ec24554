// The encoder process: a GStreamer pipeline (pipeline.hpp) whose
// zantheoverlay elements keep a stream context per stream and set up every
// frame with the frame's own capture time; both streams go into mp4 files,
// and every sixth frame of each is written as PNG by a writer thread, so
// that writing never holds up the frames.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camsim.h"
#include "common/mutex.hpp"
#include "demo.hpp"
#include "pipeline.hpp"
#include "recording.hpp"

namespace demo {

namespace {

// Writes encoded frames in order on a thread of its own, and lists each in
// frames.tsv for the contact sheet and the preview.  Live, each stream's
// newest frame replaces "streamN/live.png" and older ones still waiting are
// dropped.
class FrameWriter {
  public:
    FrameWriter(std::string out, bool live)
        : out_(std::move(out)),
          live_(live),
          list_(live ? nullptr : std::fopen((out_ + "/frames.tsv").c_str(), "w")) {
        thread_ = std::thread([this] { work(); });
    }
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;
    ~FrameWriter() { finish(); }
    // Writes what is queued and closes the list; the number of frames that
    // could not be written.
    int finish() {
        if (thread_.joinable()) {
            {
                zanthe::MutexLock hold(mutex_);
                closing_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        // The writer thread is gone: nothing else touches these now.
        zanthe::MutexLock hold(mutex_);
        if (list_ != nullptr && std::fclose(list_) != 0) {
            ++failures_;
        }
        list_ = nullptr;
        return failures_;
    }
    bool ready() {
        zanthe::MutexLock hold(mutex_);
        return live_ || list_ != nullptr;
    }
    void push(EncodedFrame capture) {
        {
            zanthe::MutexLock hold(mutex_);
            if (live_) {
                std::erase_if(queue_,
                              [&](const EncodedFrame &c) { return c.stream == capture.stream; });
            }
            queue_.push_back(std::move(capture));
        }
        ready_.notify_one();
    }

  private:
    void work() {
        for (;;) {
            EncodedFrame capture;
            {
                zanthe::MutexLock hold(mutex_);
                while (!closing_ && queue_.empty()) {
                    ready_.wait(mutex_);
                }
                if (queue_.empty()) {
                    return;
                }
                capture = std::move(queue_.front());
                queue_.pop_front();
            }
            char name[64];
            if (live_) {
                std::snprintf(name, sizeof name, "stream%u/live.png", capture.stream);
            } else {
                std::snprintf(name, sizeof name, "stream%u/frame-%05d.png", capture.stream,
                              capture.frame);
            }
            const std::string path = out_ + "/" + name;
            // Live, the page may read the file at any moment: it is replaced whole.
            const std::string written_path = live_ ? path + ".part" : path;
            const bool written = camsim_write_png(written_path.c_str(), capture.argb.data(),
                                                  capture.width, capture.height) == 0 &&
                                 (!live_ || std::rename(written_path.c_str(), path.c_str()) == 0);
            zanthe::MutexLock hold(mutex_);
            if (!written) {
                ++failures_;
            } else if (list_ != nullptr) {
                std::fprintf(list_, "%u\t%d\t%lld\t%ux%u\t%s\n", capture.stream, capture.frame,
                             static_cast<long long>(capture.time_ns), capture.width, capture.height,
                             name);
            }
        }
    }

    std::string out_;
    bool live_;
    zanthe::Mutex mutex_;  // between the encoder's streaming threads and the writer
    FILE *list_ GUARDED_BY(mutex_);
    std::condition_variable_any ready_;  // waits on mutex_ itself
    std::deque<EncodedFrame> queue_ GUARDED_BY(mutex_);
    bool closing_ GUARDED_BY(mutex_) = false;
    int failures_ GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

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

// Keeps one line up to date on a terminal; elsewhere a line a second.
void progress(int frame, int frames, bool live) {
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    static int last = -1;
    if (frame == last || (!terminal && frame / kFramesPerSecond == last / kFramesPerSecond)) {
        return;
    }
    last = frame;
    if (live) {
        std::fprintf(stderr, "%szanthe-demo: live, frame %d (%.1f s)%s", terminal ? "\r" : "",
                     frame, static_cast<double>(frame) / kFramesPerSecond, terminal ? "" : "\n");
    } else {
        std::fprintf(stderr, "%szanthe-demo: encoder frame %d of %d (%.1f s)%s",
                     terminal ? "\r" : "", frame, frames,
                     static_cast<double>(frame) / kFramesPerSecond, terminal ? "" : "\n");
    }
    std::fflush(stderr);
}

void on_interrupt(int) {
    EncodePipeline::stop();
}

void print_reports(const std::vector<ElementReport> &reports) {
    for (const ElementReport &r : reports) {
        std::printf("zanthe-demo: %s, %s: per frame p50 %s, p99 %s, max %s", r.element.c_str(),
                    r.name.c_str(), duration_text(percentile(r.costs_us, 0.50)).c_str(),
                    duration_text(percentile(r.costs_us, 0.99)).c_str(),
                    duration_text(percentile(r.costs_us, 1.0)).c_str());
        if (r.element == "zantheoverlay") {
            std::printf("; %llu frames set up, %llu failed",
                        static_cast<unsigned long long>(r.frames),
                        static_cast<unsigned long long>(r.setup_failures));
        } else {
            std::printf("; overlays changed in %llu frames",
                        static_cast<unsigned long long>(r.compositions));
        }
        std::printf("\n");
    }
}

}  // namespace

int encoder_main(const Run &run) {
    open_log(run);
    gst_init(nullptr, nullptr);
    std::string error;
    if (!find_elements(&error)) {
        std::fprintf(stderr, "zanthe-demo encoder: %s\n", error.c_str());
        return 1;
    }
    FrameWriter writer(run.out, run.live);
    if (!writer.ready()) {
        std::fprintf(stderr, "zanthe-demo encoder: cannot write %s/frames.tsv\n", run.out.c_str());
        return 1;
    }
    EncodePipeline pipeline(run, [&writer](EncodedFrame frame) { writer.push(std::move(frame)); });
    if (!pipeline.ok()) {
        std::fprintf(stderr, "zanthe-demo encoder: cannot make the pipeline: %s\n",
                     pipeline.error().c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int frames = static_cast<int>(run.seconds * kFramesPerSecond);
    const bool ran =
        pipeline.run(run.start_ns, [&](int frame) { progress(frame, frames, run.live); });
    if (isatty(STDERR_FILENO) != 0) {
        std::fprintf(stderr, "\n");  // ends the progress line
    }
    const int write_failures = writer.finish();
    if (!ran) {
        std::fprintf(stderr, "zanthe-demo encoder: %s\n", pipeline.error().c_str());
        return 1;
    }
    const std::vector<ElementReport> reports = pipeline.reports();
    std::printf("zanthe-demo: encoded %llu frames of each stream at %d frames a second%s",
                static_cast<unsigned long long>(reports.front().frames), kFramesPerSecond,
                run.record ? ":" : " (not recorded)");
    for (const StreamSize &s : kStreams) {
        if (run.record) {
            std::printf(" %s (%ux%u)", recording_files(run, s).c_str(), s.width, s.height);
        }
    }
    std::printf("\n");
    print_reports(reports);
    std::fflush(stdout);
    if (write_failures != 0) {
        std::fprintf(stderr, "zanthe-demo encoder: %d frames could not be written\n",
                     write_failures);
    }
    bool failed = false;
    for (const ElementReport &r : reports) {
        failed = failed || r.setup_failures != 0;
    }
    return !failed && write_failures == 0 ? 0 : 1;
}

}  // namespace demo
