// What the encoder keeps of its streams.  The demo's own run writes each
// stream into one mp4 file (its length is bounded by --seconds).  Live, a
// recording is optional and bounded: each stream goes into a ring of
// kRecordingFiles mp4 files, each a fifth of the time kept, and when the ring
// is full the oldest file is written again, with a message.
#pragma once

#include <gst/gst.h>

#include <string>

#include "demo.hpp"

namespace demo {

inline constexpr int kRecordingFiles = 5;
// Live recordings keep 5..3600 seconds of each stream (default 300: about
// 250 MB for both streams).
inline constexpr int kMinRecordSeconds = 5;
inline constexpr int kMaxRecordSeconds = 3600;
inline constexpr int kDefaultRecordSeconds = 300;

// The pipeline branch, in gst-launch syntax, that records `stream` from the
// tee named "out<stream>"; empty when the run records nothing.  Its sink is
// named "file<stream>".
std::string recording_branch(const Run &run, const StreamSize &stream);

// Gives the branch's sink its files (and, for a ring, the message when it
// rolls over).
void configure_recording(GstElement *pipeline, const Run &run, const StreamSize &stream);

// The name of fragment `fragment` (0..kRecordingFiles-1) of the ring of
// `stream` inside the output folder: "stream0-03.mp4".
std::string ring_file_name(uint32_t stream, unsigned fragment);

// The files of `stream`, for messages: "DIR/stream0.mp4" or
// "DIR/stream0-00.mp4 .. DIR/stream0-04.mp4".
std::string recording_files(const Run &run, const StreamSize &stream);

}  // namespace demo
