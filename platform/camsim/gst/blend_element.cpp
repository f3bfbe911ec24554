/**
 * SECTION:element-camsimblend
 * @title: camsimblend
 *
 * What the camera's hardware does with the overlays its driver shows, on
 * the simulated camera: every frame gets the overlays of the stream's
 * visible map, each from its displayed buffer, where the driver's position
 * puts it, alpha-blended as the simulated driver composes its own frames
 * (camsim_compose_frame).  With stream=-1 it draws the channel's shown
 * source overlays instead, as the camera burns them into its source picture
 * before the scaler: placed in the channel's source picture (its maximum
 * resolution) and scaled with it to the frame.  Put that one before the
 * split into streams, and one per stream after its zantheoverlay.
 *
 * When downstream draws overlay compositions itself (it offers the
 * meta:GstVideoOverlayComposition caps feature or the composition meta in
 * the allocation query, which is asked again on reconfiguration) the
 * overlays are attached as GstVideoOverlayCompositionMeta and the frame is
 * left as it is.
 *
 * ## Example launch line
 * |[
 * zanthe-launch gst-launch-1.0 videotestsrc ! camsimblend stream=-1 ! \
 *     zantheoverlay stream=0 ! camsimblend stream=0 ! videoconvert ! autovideosink
 * ]|
 */
#include "blend_element.h"

#include <gst/video/video.h>

#include <atomic>
#include <memory>

#include "common/mutex.hpp"
#include "composition.hpp"
#include "driver_view.hpp"
#include "element_properties.hpp"
#include "zanthe.h"

GST_DEBUG_CATEGORY_STATIC(camsim_blend_debug);
#define GST_CAT_DEFAULT camsim_blend_debug

namespace {

// The raw formats GStreamer's blending serves.
#define CAMSIM_BLEND_FORMATS                                               \
    "{ I420, YV12, NV12, NV21, Y42B, Y444, YUY2, UYVY, AYUV, BGRx, BGRA, " \
    "RGBx, RGBA, xRGB, ARGB, xBGR, ABGR, RGB, BGR }"
#define CAMSIM_BLEND_CAPS GST_VIDEO_CAPS_MAKE(CAMSIM_BLEND_FORMATS)

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                             GST_STATIC_CAPS(CAMSIM_BLEND_CAPS));
// Downstream that draws overlay compositions itself may ask for frames that
// carry them as meta.
#define CAMSIM_BLEND_META_CAPS                                                             \
    GST_VIDEO_CAPS_MAKE_WITH_FEATURES(GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION, \
                                      CAMSIM_BLEND_FORMATS)
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(CAMSIM_BLEND_CAPS ";" CAMSIM_BLEND_META_CAPS));

enum {
    PROP_0,
    PROP_CHANNEL,
    PROP_STREAM,
    PROP_STATS,
};

// What the element was told through its properties (Element::lock).
struct Settings {
    guint channel = 0;
    gint stream = 0;
};

// Counts for the stats property (Element::lock).
struct Stats {
    guint64 frames = 0;
    guint64 conversions = 0;
    guint64 compositions = 0;
    guint64 preparations = 0;
};

// What lives from start to stop, on the streaming thread.
struct Running {
    Settings settings;  // as read at start
    camsim_gst::DriverView driver;
    camsim_gst::Composition composition;
    camsim_layer layers[camsim_gst::kMaxLayers];
    uint32_t source_width = 0, source_height = 0;  // stream -1: the channel's source picture
    GstVideoInfo info{};                           // of the frames, once negotiated
    bool negotiated = false;
    bool meta_caps = false;  // the composition caps feature was negotiated downstream
    bool check_downstream = true;
    bool attach = false;  // downstream draws overlay compositions itself
    bool warned_driver = false;
};

// The element's own state.  Its locks are its own (not the object lock), so
// that the thread checker and the thread-safety analysis see them; the
// streaming thread takes running_lock before lock.
struct Element {
    zanthe::Mutex lock;  // settings and stats, between the application and streaming
    Settings settings GUARDED_BY(lock);
    Stats stats GUARDED_BY(lock);
    // Start .. stop; held by the streaming thread while it works on it.
    zanthe::Mutex running_lock;
    std::unique_ptr<Running> running GUARDED_BY(running_lock);
    // Downstream asked for a reconfiguration: what it draws itself may have
    // changed.  The base class takes the pad's flag and negotiates anew
    // only when the caps change, so the event itself is noted here.
    std::atomic<bool> reconfigure{false};
};

}  // namespace

struct _CamsimBlend {
    GstVideoFilter parent;
    Element *element;
};

G_DEFINE_TYPE(CamsimBlend, camsim_blend, GST_TYPE_VIDEO_FILTER)

namespace {

CamsimBlend *self_of(gpointer object) {
    return CAMSIM_BLEND(object);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    CamsimBlend *self = self_of(object);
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
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    CamsimBlend *self = self_of(object);
    Element *e = self->element;
    zanthe::MutexLock hold(e->lock);
    switch (id) {
        case PROP_CHANNEL:
            g_value_set_uint(value, e->settings.channel);
            break;
        case PROP_STREAM:
            g_value_set_int(value, e->settings.stream);
            break;
        case PROP_STATS:
            g_value_take_boxed(
                value, gst_structure_new("application/x-camsim-blend-stats", "frames",
                                         G_TYPE_UINT64, e->stats.frames, "conversions",
                                         G_TYPE_UINT64, e->stats.conversions, "compositions",
                                         G_TYPE_UINT64, e->stats.compositions, "preparations",
                                         G_TYPE_UINT64, e->stats.preparations, nullptr));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
}

gboolean start(GstBaseTransform *trans) {
    CamsimBlend *self = self_of(trans);
    auto running = std::make_unique<Running>();
    {
        zanthe::MutexLock hold(self->element->lock);
        running->settings = self->element->settings;
        self->element->stats = Stats{};
    }
    if (running->settings.stream < 0) {
        overlay_get_max_resolution(running->settings.channel, &running->source_width,
                                   &running->source_height);
    }
    zanthe::MutexLock hold(self->element->running_lock);
    self->element->running = std::move(running);
    return TRUE;
}

gboolean stop(GstBaseTransform *trans) {
    CamsimBlend *self = self_of(trans);
    zanthe::MutexLock hold(self->element->running_lock);
    self->element->running.reset();
    return TRUE;
}

// Caps with the composition feature added to (towards downstream) or taken
// from (towards upstream) each structure; the plain ones come first, so
// that the feature is chosen only where downstream asks for it.
GstCaps *transform_caps(GstBaseTransform *, GstPadDirection direction, GstCaps *caps,
                        GstCaps *filter) {
    GstCaps *out = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure *structure = gst_caps_get_structure(caps, i);
        GstCapsFeatures *plain = gst_caps_features_copy(gst_caps_get_features(caps, i));
        gst_caps_features_remove(plain, GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION);
        if (gst_caps_features_is_any(plain) || gst_caps_features_get_size(plain) == 0) {
            gst_caps_features_free(plain);
            plain = gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY, nullptr);
        }
        // System memory is implied: the feature alone, as sinks say it.
        GstCapsFeatures *with_meta = nullptr;
        if (direction == GST_PAD_SINK) {
            with_meta = gst_caps_features_is_equal(plain, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)
                            ? gst_caps_features_new_empty()
                            : gst_caps_features_copy(plain);
            gst_caps_features_add(with_meta, GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION);
        }
        out = gst_caps_merge_structure_full(out, gst_structure_copy(structure), plain);
        if (with_meta != nullptr) {
            out = gst_caps_merge_structure_full(out, gst_structure_copy(structure), with_meta);
        }
    }
    if (filter != nullptr) {
        GstCaps *both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(out);
        out = both;
    }
    return out;
}

gboolean set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *outcaps,
                  GstVideoInfo *) {
    CamsimBlend *self = self_of(filter);
    zanthe::MutexLock hold(self->element->running_lock);
    Running *running = self->element->running.get();
    if (running == nullptr) {
        return FALSE;
    }
    // Called again for every negotiation, also a reconfiguration downstream
    // with the same caps: the overlays are converted anew only for new frames.
    if (!running->negotiated || !gst_video_info_is_equal(&running->info, in_info)) {
        running->composition.reset(*in_info, running->source_width, running->source_height);
        running->info = *in_info;
        running->negotiated = true;
    }
    running->meta_caps =
        gst_caps_get_size(outcaps) > 0 &&
        gst_caps_features_contains(gst_caps_get_features(outcaps, 0),
                                   GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION);
    running->check_downstream = true;
    return TRUE;
}

// Whether every downstream element draws overlay compositions itself.
bool downstream_draws_compositions(GstBaseTransform *trans) {
    GstCaps *caps = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SRC_PAD(trans));
    if (caps == nullptr) {
        return false;
    }
    GstQuery *query = gst_query_new_allocation(caps, FALSE);
    gst_caps_unref(caps);
    const bool draws =
        gst_pad_peer_query(GST_BASE_TRANSFORM_SRC_PAD(trans), query) &&
        gst_query_find_allocation_meta(query, GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, nullptr);
    gst_query_unref(query);
    return draws;
}

// Hands the composition on as meta, beside one an earlier element attached:
// one composition of both's rectangles themselves (copies would be new
// rectangles for a sink that keeps what it drew of them, in every frame).
void attach(GstBuffer *buffer, GstVideoOverlayComposition *composition) {
    GstVideoOverlayCompositionMeta *meta = gst_buffer_get_video_overlay_composition_meta(buffer);
    if (meta == nullptr) {
        gst_buffer_add_video_overlay_composition_meta(buffer, composition);
        return;
    }
    GstVideoOverlayComposition *merged = gst_video_overlay_composition_new(nullptr);
    for (GstVideoOverlayComposition *part : {meta->overlay, composition}) {
        for (guint i = 0; i < gst_video_overlay_composition_n_rectangles(part); ++i) {
            gst_video_overlay_composition_add_rectangle(
                merged, gst_video_overlay_composition_get_rectangle(part, i));
        }
    }
    gst_buffer_remove_video_overlay_composition_meta(buffer, meta);
    gst_buffer_add_video_overlay_composition_meta(buffer, merged);
    gst_video_overlay_composition_unref(merged);
}

gboolean src_event(GstBaseTransform *trans, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) {
        self_of(trans)->element->reconfigure.store(true);
    }
    return GST_BASE_TRANSFORM_CLASS(camsim_blend_parent_class)->src_event(trans, event);
}

GstFlowReturn transform_frame_ip(GstVideoFilter *filter, GstVideoFrame *frame) {
    CamsimBlend *self = self_of(filter);
    zanthe::MutexLock hold(self->element->running_lock);
    Running *running = self->element->running.get();
    if (running == nullptr) {
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (self->element->reconfigure.exchange(false)) {
        running->check_downstream = true;  // the allocation query is asked again
    }
    const Settings &s = running->settings;
    const bool source = s.stream < 0;
    const uint32_t stream = source ? camsim_gst::kNoStream : static_cast<uint32_t>(s.stream);
    uint32_t palette[CAMSIM_PALETTE_SIZE];
    const int count = running->driver.layers(s.channel, stream, running->layers, palette);
    GstVideoOverlayComposition *composition = nullptr;
    if (count < 0) {
        if (!running->warned_driver) {
            running->warned_driver = true;
            GST_ELEMENT_WARNING(self, RESOURCE, READ,
                                ("Cannot read the camera driver's overlays: frames pass without "
                                 "them"),
                                (nullptr));
        }
    } else {
        composition = running->composition.update(running->driver, running->layers, count, palette,
                                                  {source, !source});
    }
    if (composition != nullptr) {
        if (running->check_downstream) {
            running->check_downstream = false;
            running->attach =
                running->meta_caps || downstream_draws_compositions(GST_BASE_TRANSFORM(self));
            GST_INFO_OBJECT(self, "overlays %s", running->attach ? "attached as meta" : "blended");
        }
        if (running->attach) {
            attach(frame->buffer, composition);
        } else {
            running->composition.blend(frame);
        }
    }
    zanthe::MutexLock hold_stats(self->element->lock);
    Stats &stats = self->element->stats;
    ++stats.frames;
    stats.conversions = running->composition.conversions();
    stats.compositions = running->composition.compositions();
    stats.preparations = running->composition.preparations();
    return GST_FLOW_OK;
}

void finalize(GObject *object) {
    CamsimBlend *self = self_of(object);
    delete self->element;
    G_OBJECT_CLASS(camsim_blend_parent_class)->finalize(object);
}

}  // namespace

static void camsim_blend_class_init(CamsimBlendClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *filter_class = GST_VIDEO_FILTER_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;

    const GParamFlags ready = zanthe_gst::kSetAtStart;
    g_object_class_install_property(object_class, PROP_CHANNEL, zanthe_gst::channel_property());
    g_object_class_install_property(
        object_class, PROP_STREAM,
        g_param_spec_int("stream", "Stream",
                         "Stream whose visible map is drawn; -1: the channel's shown source "
                         "overlays, placed in its source picture (before the split into "
                         "streams)",
                         -1, 15, 0, ready));
    g_object_class_install_property(
        object_class, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "Frames drawn, overlay pictures converted, compositions made, "
                           "overlays prepared for blending",
                           GST_TYPE_STRUCTURE,
                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(
        element_class, "Simulated camera compositor", "Filter/Effect/Video",
        "Draws what the simulated camera driver shows for a stream (or, stream=-1, the "
        "channel's source overlays) into the frames, as the camera's hardware does",
        "libzanthe developers");
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);

    transform_class->start = start;
    transform_class->stop = stop;
    transform_class->passthrough_on_same_caps = FALSE;
    transform_class->transform_caps = transform_caps;
    transform_class->src_event = src_event;
    filter_class->set_info = set_info;
    filter_class->transform_frame_ip = transform_frame_ip;
    GST_DEBUG_CATEGORY_INIT(camsim_blend_debug, "camsimblend", 0, "simulated camera compositor");
}

static void camsim_blend_init(CamsimBlend *self) {
    self->element = new Element();
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    // A camera draws every frame it encodes: late frames are not dropped.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}

gboolean camsim_blend_register(GstPlugin *plugin) {
    return gst_element_register(plugin, "camsimblend", GST_RANK_NONE, CAMSIM_TYPE_BLEND);
}

gboolean camsim_blend_register_static(void) {
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "camsim",
                                      CAMSIM_GST_DESCRIPTION, camsim_blend_register, VERSION,
                                      CAMSIM_GST_LICENSE, "camsim", CAMSIM_GST_PACKAGE,
                                      CAMSIM_GST_ORIGIN);
}
