/**
 * SECTION:element-zantheoverlay
 * @title: zantheoverlay
 *
 * The encoder of one stream of a camera channel.  For every frame it sets
 * up the stream's encode request through libzanthe, with the frame's time
 * for the texts' time modifiers: the stream's texts, pictures and canvases
 * get kernel overlays of their own, laid out for the negotiated picture
 * size, and the driver's visible map of the stream names what the camera
 * then draws into it.  A new picture size makes a new stream context;
 * stopping the element destroys it with its kernel overlays.
 *
 * The frames pass untouched: drawing the overlays is the camera's hardware.
 * On a PC the simulated camera's camsimblend element draws them, after this
 * element for the stream's overlays and before the split into streams
 * (stream=-1) for the channel's source overlays.
 *
 * ## Example launch line
 * |[
 * zanthe-launch gst-launch-1.0 videotestsrc ! camsimblend stream=-1 ! \
 *     zantheoverlay stream=0 ! camsimblend stream=0 ! videoconvert ! autovideosink
 * ]|
 */
#include "overlay_element.h"

#include <gst/video/video.h>

#include <memory>
#include <string>

#include "common/mutex.hpp"
#include "element_properties.hpp"
#include "frame_time.hpp"
#include "stream_encoder.hpp"
#include "zanthe.h"

GST_DEBUG_CATEGORY_STATIC(zanthe_overlay_debug);
#define GST_CAT_DEFAULT zanthe_overlay_debug

namespace {

using zanthe_gst::TimeSource;

// The raw formats an encoder takes.
#define ZANTHE_OVERLAY_CAPS                                                    \
    GST_VIDEO_CAPS_MAKE(                                                       \
        "{ I420, YV12, NV12, NV21, Y42B, Y444, YUY2, UYVY, AYUV, BGRx, BGRA, " \
        "RGBx, RGBA, xRGB, ARGB, xBGR, ABGR, RGB, BGR }")

// The base class looks its templates up by the names "sink" and "src" when an instance is made, so
// these names are fixed. Both sides take the same formats because the frames are not converted.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                             GST_STATIC_CAPS(ZANTHE_OVERLAY_CAPS));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                            GST_STATIC_CAPS(ZANTHE_OVERLAY_CAPS));

// GObject reserves property id 0, hence PROP_0. Each further id needs its install call in
// class_init and its case in get_property, and a writable one also needs a case in set_property.
enum {
    PROP_0,
    PROP_CHANNEL,
    PROP_STREAM,
    PROP_BUFFER_DEPTH,
    PROP_TYPE_FILTER,
    PROP_TIME_SOURCE,
    PROP_ADD_STREAM,
    PROP_STATS,
};

// With 2, a changing text gets 3 driver buffers, as the property's description counts them.
constexpr guint kDefaultBufferDepth = 2;
constexpr guint kAllTypes = OVERLAY_FILTER_IMAGES | OVERLAY_FILTER_TEXT | OVERLAY_FILTER_RAW;

// Registers the enum type on the first call and gives the same type afterwards. GLib keeps the
// pointer to the values and does not copy them, so the array is static. The numbers come from
// TimeSource itself, which lets the property code cast between the two.
GType time_source_get_type() {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {static_cast<gint>(TimeSource::kAuto),
         "The frame's own wall-clock time (reference-timestamp meta timestamp/x-unix), else the "
         "pipeline clock's mapping of its running time, else the system time at arrival",
         "auto"},
        {static_cast<gint>(TimeSource::kReference),
         "The reference-timestamp meta (timestamp/x-unix), else the arrival time", "reference"},
        {static_cast<gint>(TimeSource::kClock),
         "The pipeline clock's mapping of the running time, else the arrival time", "clock"},
        {static_cast<gint>(TimeSource::kArrival), "The system time when the frame arrives",
         "arrival"},
        {0, nullptr, nullptr}};
    // Only one thread gets past the enter call while the type is still 0; others arriving
    // meanwhile wait until the leave call stores it. Registering the same type name twice would
    // fail.
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("ZantheOverlayTimeSource", values));
    }
    return type;
}

// Works as time_source_get_type does, but as flags: the values are bits that can be combined, and
// the nicks let a launch line say type-filter=images+text.
GType type_filter_get_type() {
    static gsize type = 0;
    static const GFlagsValue values[] = {
        {OVERLAY_FILTER_IMAGES, "Pictures (plain and scalable)", "images"},
        {OVERLAY_FILTER_TEXT, "Texts and canvases of texts", "text"},
        {OVERLAY_FILTER_RAW, "Raw overlays drawn by their clients", "raw"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_flags_register_static("ZantheOverlayTypeFilter", values));
    }
    return type;
}

// What the element was told through its properties (Element::lock).
struct Settings {
    // These starting values have to equal the defaults of the property specs in class_init. Those
    // specs have no construct flag, so GObject does not set the defaults itself, and a difference
    // would make the documented default wrong.
    guint channel = 0;
    gint stream = 0;
    guint buffer_depth = kDefaultBufferDepth;
    guint type_filter = kAllTypes;
    TimeSource time_source = TimeSource::kAuto;
    gboolean add_stream = FALSE;
};

// Counts for the stats property (Element::lock).
struct Stats {
    // Counts every frame that reached set_up, including the failed ones, so setup_failures is at
    // most this number.
    guint64 frames = 0;
    guint64 setup_failures = 0;
    // Microseconds since the epoch; 0 until the first frame after a start.
    gint64 last_frame_time = 0;
    zanthe_gst::TimeOrigin last_origin = zanthe_gst::TimeOrigin::kArrival;
};

// What lives from start to stop, on the streaming thread.
struct Running {
    // The set-at-start properties are used from this copy. The time source is the exception:
    // transform_ip reads it from Element::settings, for it may change while playing.
    Settings settings;  // as read at start
    std::unique_ptr<zanthe_gst::StreamEncoder> encoder;
    // Lives with the run, so a later start can warn again.
    bool warned_setup = false;
};

// The element's own state.  Its locks are its own (not the object lock), so
// that the thread checker and the thread-safety analysis see them; the
// streaming thread takes running_lock before lock.
struct Element {
    // Held only for short copies and updates, never while libzanthe works, so reading a property
    // does not wait for a frame's set-up.
    zanthe::Mutex lock;  // settings and stats, between the application and streaming
    Settings settings GUARDED_BY(lock);
    Stats stats GUARDED_BY(lock);
    // Start .. stop; held by the streaming thread while it works on it.
    zanthe::Mutex running_lock;
    // Null before a successful start and after stop; set_caps and transform_ip test for that
    // before they use it.
    std::unique_ptr<Running> running GUARDED_BY(running_lock);
};

// The names that the stats property shows. The switch has no default case, so a compiler can point
// out an origin added later; kArrival leaves the switch for the return at the end.
const char *origin_name(zanthe_gst::TimeOrigin origin) {
    switch (origin) {
        case zanthe_gst::TimeOrigin::kReference:
            return "reference";
        case zanthe_gst::TimeOrigin::kClock:
            return "clock";
        case zanthe_gst::TimeOrigin::kArrival:
            break;
    }
    return "arrival";
}

}  // namespace

// GObject allocates this struct as zeroed memory and runs no C++ constructors or destructors on
// it. State with mutexes and smart pointers therefore sits behind a pointer, made in init and
// deleted in finalize.
struct _ZantheOverlay {
    GstBaseTransform parent;
    Element *element;
};

// Defines the type function and the parent class pointer that finalize uses, and expects
// zanthe_overlay_class_init and zanthe_overlay_init under exactly these names.
G_DEFINE_TYPE(ZantheOverlay, zanthe_overlay, GST_TYPE_BASE_TRANSFORM)

namespace {

ZantheOverlay *self_of(gpointer object) {
    return ZANTHE_OVERLAY(object);
}

// Stores a property for later use: the set-at-start ones wait in Element::settings until start
// copies them, and time-source is picked up by the next frame.
void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    ZantheOverlay *self = self_of(object);
    // Asked before anything is stored, so a refused value leaves the settings as they were and
    // get_property still gives the value in use.
    if (zanthe_gst::refused_while_running(GST_ELEMENT(self), spec)) {
        return;
    }
    Element *e = self->element;
    zanthe::MutexLock hold(e->lock);
    switch (id) {
        case PROP_CHANNEL:
            e->settings.channel = g_value_get_uint(value);
            break;
        case PROP_STREAM:
            e->settings.stream = g_value_get_int(value);
            break;
        case PROP_BUFFER_DEPTH:
            e->settings.buffer_depth = g_value_get_uint(value);
            break;
        case PROP_TYPE_FILTER:
            e->settings.type_filter = g_value_get_flags(value);
            break;
        case PROP_TIME_SOURCE:
            // GObject checks the value against the registered enum before it calls this, so the
            // cast meets only TimeSource values.
            e->settings.time_source = static_cast<TimeSource>(g_value_get_enum(value));
            break;
        case PROP_ADD_STREAM:
            e->settings.add_stream = g_value_get_boolean(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

// Makes a new structure that the caller owns. The fields are passed as name, type and value
// through variable arguments, which the compiler does not check against each other: a changed
// width in Stats needs the matching G_TYPE here, such as G_TYPE_UINT64 for a guint64.
GstStructure *stats_structure(const Stats &stats) {
    return gst_structure_new("application/x-zanthe-overlay-stats", "frames", G_TYPE_UINT64,
                             stats.frames, "setup-failures", G_TYPE_UINT64, stats.setup_failures,
                             "last-frame-time", G_TYPE_INT64, stats.last_frame_time,
                             "last-time-origin", G_TYPE_STRING, origin_name(stats.last_origin),
                             nullptr);
}

// Reads under the same lock as the writers, so the stats are one consistent snapshot: the frame
// count, the last time and its origin belong to the same frame.
void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    ZantheOverlay *self = self_of(object);
    Element *e = self->element;
    zanthe::MutexLock hold(e->lock);
    switch (id) {
        case PROP_CHANNEL:
            g_value_set_uint(value, e->settings.channel);
            break;
        case PROP_STREAM:
            g_value_set_int(value, e->settings.stream);
            break;
        case PROP_BUFFER_DEPTH:
            g_value_set_uint(value, e->settings.buffer_depth);
            break;
        case PROP_TYPE_FILTER:
            g_value_set_flags(value, e->settings.type_filter);
            break;
        case PROP_TIME_SOURCE:
            g_value_set_enum(value, static_cast<gint>(e->settings.time_source));
            break;
        case PROP_ADD_STREAM:
            g_value_set_boolean(value, e->settings.add_stream);
            break;
        case PROP_STATS:
            // Takes over the new structure without copying it; setting it in the copying way would
            // leak one structure per read.
            g_value_take_boxed(value, stats_structure(e->stats));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

// Copies the settings, opens the encoder and publishes both as the running state only when
// everything worked. On a failure the local state is destroyed on return, and running stays null.
// No stream context exists yet: it needs the picture size, which set_caps brings.
gboolean start(GstBaseTransform *trans) {
    ZantheOverlay *self = self_of(trans);
    auto running = std::make_unique<Running>();
    {
        // The block ends the lock before the encoder is opened and errors are posted, so neither
        // happens with the settings locked.
        zanthe::MutexLock hold(self->element->lock);
        running->settings = self->element->settings;
        // The counts begin anew with each start, also one that fails further on, and stay readable
        // after stop.
        self->element->stats = Stats{};
    }
    const Settings &s = running->settings;
    // The property's range lets -1 through, so that such a launch line gets this explanation and
    // not just a range warning.
    if (s.stream < 0) {
        // The source picture is no stream: nothing of it is encoded.
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("zantheoverlay encodes one stream (stream=0..15); the channel's "
                           "source overlays are drawn by the camera before its scaler: on the "
                           "simulated camera use camsimblend stream=-1 before the split into "
                           "streams"),
                          ("stream %d", s.stream));
        return FALSE;
    }
    zanthe_gst::StreamSettings stream;
    stream.channel = s.channel;
    stream.stream = static_cast<uint32_t>(s.stream);
    stream.buffer_depth = s.buffer_depth;
    stream.type_filter = s.type_filter;
    stream.add_stream = s.add_stream != FALSE;
    std::string error;
    running->encoder = zanthe_gst::StreamEncoder::open(stream, &error);
    if (!running->encoder) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", error.c_str()),
                          ("channel %u, stream %d", s.channel, s.stream));
        return FALSE;
    }
    // Taken only now, for the hand-over: opening the encoder touches local state alone. The two
    // locks are not nested here.
    zanthe::MutexLock hold(self->element->running_lock);
    self->element->running = std::move(running);
    return TRUE;
}

// The lock makes this wait for a frame that is still being set up, so the encoder is not destroyed
// under transform_ip. The settings and stats remain, and the element can be started again.
gboolean stop(GstBaseTransform *trans) {
    ZantheOverlay *self = self_of(trans);
    // The stream context goes with it: none of its kernel overlays is left.
    zanthe::MutexLock hold(self->element->running_lock);
    self->element->running.reset();
    return TRUE;
}

// Passes the negotiated picture size on to the encoder. Only the input caps are read, as the
// output is the same picture. resize() does not compare sizes, so a change of the frame rate alone
// also makes a new context.
gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *) {
    ZantheOverlay *self = self_of(trans);
    zanthe::MutexLock hold(self->element->running_lock);
    Running *running = self->element->running.get();
    GstVideoInfo info;
    // Returning FALSE refuses the caps, so no frame arrives with a size that could not be read.
    if (running == nullptr || !gst_video_info_from_caps(&info, incaps)) {
        return FALSE;
    }
    const auto width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
    // A new picture size is a new stream for the library.
    std::string error;
    // After a failure the old context is gone too, as resize() gives it up before it makes the new
    // one.
    if (!running->encoder->resize(width, height, &error)) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("%s", error.c_str()),
                          ("channel %u, stream %d, %ux%u", running->settings.channel,
                           running->settings.stream, width, height));
        return FALSE;
    }
    return TRUE;
}

// Runs once per frame: finds the frame's time, sets up the encode request for it, then updates the
// stats. The buffer is only read for its timestamps. A failed set-up does not stop the stream; the
// frame goes on and the failure is counted.
GstFlowReturn transform_ip(GstBaseTransform *trans, GstBuffer *buffer) {
    ZantheOverlay *self = self_of(trans);
    zanthe::MutexLock hold(self->element->running_lock);
    Running *running = self->element->running.get();
    if (running == nullptr) {
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // Copied for each frame under the lock, so a new time-source applies from the next frame on.
    // Here the locks do nest, running_lock outside and lock inside; the reverse order elsewhere
    // could deadlock.
    TimeSource source = TimeSource::kAuto;
    {
        zanthe::MutexLock settings(self->element->lock);
        source = self->element->settings.time_source;
    }
    const zanthe_gst::FrameTime time = zanthe_gst::frame_time(trans, buffer, source);
    timeval tv{};
    // Splits the microseconds into whole seconds and the rest: 1700000000123456 gives 1700000000 s
    // and 123456 us.
    tv.tv_sec = static_cast<time_t>(time.unix_us / G_USEC_PER_SEC);
    tv.tv_usec = static_cast<suseconds_t>(time.unix_us % G_USEC_PER_SEC);
    const int result = running->encoder->set_up(tv);
    // One warning per run, since a lasting failure would otherwise put a message on the bus for
    // every frame. The stats still count each one.
    if (result != 0 && !running->warned_setup) {
        running->warned_setup = true;
        GST_ELEMENT_WARNING(self, LIBRARY, FAILED,
                            ("Setting up encode requests of stream %d fails (%d): is the overlay "
                             "registry still there (zanthectl status)?",
                             running->settings.stream, result),
                            (nullptr));
    }
    // Taken again only after set_up has returned, and all four fields change under this one hold.
    zanthe::MutexLock stats_hold(self->element->lock);
    Stats &stats = self->element->stats;
    ++stats.frames;
    stats.setup_failures += result != 0 ? 1 : 0;
    stats.last_frame_time = time.unix_us;
    stats.last_origin = time.origin;
    return GST_FLOW_OK;
}

// Deletes what init made. The parent's finalize comes last, because the instance must not be used
// after it.
void finalize(GObject *object) {
    ZantheOverlay *self = self_of(object);
    delete self->element;
    G_OBJECT_CLASS(zanthe_overlay_parent_class)->finalize(object);
}

}  // namespace

// Runs once, before the first instance is made, and connects the functions above to GObject and to
// the base class.
static void zanthe_overlay_class_init(ZantheOverlayClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;

    const GParamFlags ready = zanthe_gst::kSetAtStart;
    // Marks a property as changeable while playing; here time-source alone uses it.
    const auto playing = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                  GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(object_class, PROP_CHANNEL, zanthe_gst::channel_property());
    g_object_class_install_property(
        object_class, PROP_STREAM,
        g_param_spec_int("stream", "Stream",
                         "Stream this element encodes: its encode requests are set up (-1, the "
                         "channel's source picture, is camsimblend's, not this element's)",
                         -1, 15, 0, ready));
    g_object_class_install_property(
        object_class, PROP_BUFFER_DEPTH,
        g_param_spec_uint("buffer-depth", "Buffer depth",
                          "Buffer depth of the stream context: changing texts get this many "
                          "driver buffers plus one",
                          0, 15, kDefaultBufferDepth, ready));
    g_object_class_install_property(
        object_class, PROP_TYPE_FILTER,
        g_param_spec_flags("type-filter", "Type filter",
                           "Overlay types the stream shows (overlays that ignore the filter "
                           "are shown whatever it says)",
                           type_filter_get_type(), kAllTypes, ready));
    g_object_class_install_property(
        object_class, PROP_TIME_SOURCE,
        g_param_spec_enum("time-source", "Time source",
                          "Where a frame's time for the text modifiers (%H:%M:%S, #m, ...) "
                          "comes from",
                          time_source_get_type(), static_cast<gint>(TimeSource::kAuto), playing));
    g_object_class_install_property(
        object_class, PROP_ADD_STREAM,
        g_param_spec_boolean("add-stream", "Add stream",
                             "Add the stream to the overlay registry when it is not there "
                             "(else starting fails)",
                             FALSE, ready));
    // Readable only, so GObject itself turns away writes and set_property needs no case for it.
    // Each read builds a new structure.
    g_object_class_install_property(
        object_class, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "Frames set up, failed set-ups, the last frame's time (microseconds "
                           "since the epoch) and where it came from",
                           GST_TYPE_STRUCTURE,
                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(
        element_class, "Camera stream overlays", "Filter/Video",
        "The encoder of one stream of a camera channel: sets up every frame's encode request "
        "through libzanthe, with the frame's time; the frames pass untouched (the camera, or "
        "camsimblend on the simulated camera, draws the overlays)",
        "libzanthe developers");
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_type_mark_as_plugin_api(time_source_get_type(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(type_filter_get_type(), static_cast<GstPluginAPIFlags>(0));

    transform_class->start = start;
    transform_class->stop = stop;
    transform_class->set_caps = set_caps;
    // The base class normally skips this call in passthrough. The flag set below makes it happen
    // anyway; without it no encode request would be set up.
    transform_class->transform_ip = transform_ip;
    // Frames are never written: passed on as they came, in any memory.
    transform_class->transform_ip_on_passthrough = TRUE;
    transform_class->passthrough_on_same_caps = TRUE;
    GST_DEBUG_CATEGORY_INIT(zanthe_overlay_debug, "zantheoverlay", 0, "camera stream overlays");
}

// Makes the state before any property can be set. Passthrough is switched on from the beginning,
// so the base class hands on the same buffers and makes no writable copies.
static void zanthe_overlay_init(ZantheOverlay *self) {
    self->element = new Element();
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean zanthe_overlay_register(GstPlugin *plugin) {
    // Rank none keeps automatic pluggers from choosing the element; a pipeline has to name it.
    return gst_element_register(plugin, "zantheoverlay", GST_RANK_NONE, ZANTHE_TYPE_OVERLAY);
}

gboolean zanthe_overlay_register_static(void) {
    // Hands over the same register function that the plugin file's init calls, so both ways give
    // the same element.
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zanthe",
                                      ZANTHE_GST_DESCRIPTION, zanthe_overlay_register, VERSION,
                                      ZANTHE_GST_LICENSE, "zanthe", ZANTHE_GST_PACKAGE,
                                      ZANTHE_GST_ORIGIN);
}
