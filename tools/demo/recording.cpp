#include "recording.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>

namespace demo {

namespace {

bool is_ring(const Run &run) {
    return run.live && run.record_seconds > 0;
}

std::string ring_file(const Run &run, uint32_t stream, unsigned fragment) {
    return run.out + "/" + ring_file_name(stream, fragment);
}

// Fragments opened per stream: the first one past the ring's size rolls it
// over.  Touched only by each stream's own muxing thread.
std::atomic<unsigned> fragments_opened[std::size(kStreams)];

struct RingSink {
    Run run;
    uint32_t stream;
};

void release_ring_sink(gpointer sink, GClosure *) {
    delete static_cast<RingSink *>(sink);
}

gchar *ring_location(GstElement *, guint fragment, gpointer user) {
    const auto *sink = static_cast<const RingSink *>(user);
    const std::string path = ring_file(sink->run, sink->stream, fragment);
    const unsigned opened = sink->stream < std::size(fragments_opened)
                                ? fragments_opened[sink->stream].fetch_add(1) + 1
                                : 0;
    if (opened == kRecordingFiles + 1) {
        // A line of its own, also after a progress line on a terminal.
        std::fprintf(stderr,
                     "%szanthe-demo: stream %u: the recording keeps its last %d s: from now on "
                     "the oldest of its %d files is written again (first %s)\n",
                     isatty(STDERR_FILENO) != 0 ? "\n" : "", sink->stream, sink->run.record_seconds,
                     kRecordingFiles, path.c_str());
    }
    return g_strdup(path.c_str());
}

}  // namespace

std::string ring_file_name(uint32_t stream, unsigned fragment) {
    char name[48];
    std::snprintf(name, sizeof name, "stream%u-%02u.mp4", stream, fragment);
    return name;
}

std::string recording_branch(const Run &run, const StreamSize &s) {
    if (!run.record) {
        return "";
    }
    const std::string n = std::to_string(s.stream);
    const uint32_t kbits = s.width * s.height / 345;  // 6000 kbit/s at 1920x1080
    std::string branch = " out" + n +
                         ". ! queue ! x264enc speed-preset=ultrafast tune=zerolatency "
                         "key-int-max=30 bitrate=" +
                         std::to_string(kbits);
    if (!is_ring(run)) {
        return branch + " ! mp4mux ! filesink name=file" + n;
    }
    // A new file at the first key frame (one a second) after a fifth of the
    // time kept; the sixth file takes the first one's name again.
    const long long fragment_ns =
        static_cast<long long>(run.record_seconds) * 1000000000LL / kRecordingFiles;
    return branch + " ! splitmuxsink name=file" + n +
           " muxer-factory=mp4mux max-size-time=" + std::to_string(fragment_ns) +
           " max-files=" + std::to_string(kRecordingFiles);
}

void configure_recording(GstElement *pipeline, const Run &run, const StreamSize &s) {
    if (!run.record) {
        return;
    }
    GstElement *file =
        gst_bin_get_by_name(GST_BIN(pipeline), ("file" + std::to_string(s.stream)).c_str());
    if (file == nullptr) {
        return;
    }
    if (is_ring(run)) {
        g_signal_connect_data(file, "format-location", G_CALLBACK(ring_location),
                              new RingSink{run, s.stream}, release_ring_sink, GConnectFlags{});
    } else {
        const std::string path = run.out + "/stream" + std::to_string(s.stream) + ".mp4";
        g_object_set(file, "location", path.c_str(), nullptr);
    }
    gst_object_unref(file);
}

std::string recording_files(const Run &run, const StreamSize &s) {
    if (!is_ring(run)) {
        return run.out + "/stream" + std::to_string(s.stream) + ".mp4";
    }
    return ring_file(run, s.stream, 0) + " .. " + ring_file(run, s.stream, kRecordingFiles - 1);
}

}  // namespace demo
