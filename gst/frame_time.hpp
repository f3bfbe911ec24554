// The wall-clock time of a frame, for the time modifiers of its texts.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

namespace zanthe_gst {

// Where a frame's time comes from (the element's time-source property).
enum class TimeSource {
    // The frame's own wall-clock time (a reference-timestamp meta of caps
    // "timestamp/x-unix"), else the pipeline clock's mapping of its running
    // time, else the system time at arrival.
    kAuto = 0,
    kReference = 1,  // the meta, else the arrival time
    kClock = 2,      // the clock's mapping, else the arrival time
    kArrival = 3,    // the system time when the frame arrives
};

// Which of the sources gave a frame its time.
enum class TimeOrigin { kReference, kClock, kArrival };

struct FrameTime {
    gint64 unix_us;  // microseconds since the epoch
    TimeOrigin origin;
};

// The time of `buffer` arriving at `element`, as `source` asks.
FrameTime frame_time(GstBaseTransform *element, GstBuffer *buffer, TimeSource source);

}  // namespace zanthe_gst
