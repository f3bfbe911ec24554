#include "frame_time.hpp"

namespace zanthe_gst {

namespace {

GstCaps *unix_time_caps() {
    static GstStaticCaps caps = GST_STATIC_CAPS("timestamp/x-unix");
    return gst_static_caps_get(&caps);
}

bool from_reference(GstBuffer *buffer, gint64 *unix_us) {
    GstCaps *caps = unix_time_caps();
    const GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
    gst_caps_unref(caps);
    if (meta == nullptr || !GST_CLOCK_TIME_IS_VALID(meta->timestamp)) {
        return false;
    }
    *unix_us = static_cast<gint64>(meta->timestamp / GST_USECOND);
    return true;
}

// The buffer's running time as an absolute time of the pipeline clock, told
// as wall-clock time: "now" minus how far that clock time lies behind the
// clock's "now".  Frames get times as evenly spaced as their timestamps, also
// when a pipeline runs faster or slower than real time.
bool from_clock(GstBaseTransform *element, GstBuffer *buffer, gint64 *unix_us) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        return false;
    }
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(element));
    if (clock == nullptr) {
        return false;
    }
    // The segment belongs to the streaming thread, which this is.
    const GstClockTime running =
        gst_segment_to_running_time(&element->segment, GST_FORMAT_TIME, pts);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(element));
    const GstClockTime now = gst_clock_get_time(clock);
    const gint64 wall_now = g_get_real_time();
    gst_object_unref(clock);
    if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(now) ||
        !GST_CLOCK_TIME_IS_VALID(base)) {
        return false;
    }
    const GstClockTimeDiff behind = GST_CLOCK_DIFF(base + running, now);
    *unix_us = wall_now - behind / static_cast<GstClockTimeDiff>(GST_USECOND);
    return true;
}

}  // namespace

FrameTime frame_time(GstBaseTransform *element, GstBuffer *buffer, TimeSource source) {
    gint64 unix_us = 0;
    if ((source == TimeSource::kAuto || source == TimeSource::kReference) &&
        from_reference(buffer, &unix_us)) {
        return {unix_us, TimeOrigin::kReference};
    }
    if ((source == TimeSource::kAuto || source == TimeSource::kClock) &&
        from_clock(element, buffer, &unix_us)) {
        return {unix_us, TimeOrigin::kClock};
    }
    return {g_get_real_time(), TimeOrigin::kArrival};
}

}  // namespace zanthe_gst
