/*
 * Supplies the channel property and the check that keeps start-only properties from changing once
 * an element is past READY. Properties without the mutable-ready flag are never refused.
 */
#include "element_properties.hpp"

namespace zanthe_gst {

GParamSpec *channel_property() {
    return g_param_spec_uint("channel", "Channel", "Video channel of the camera (0..15)", 0, 15, 0,
                             kSetAtStart);
}

bool refused_while_running(GstElement *element, GParamSpec *spec) {
    if ((spec->flags & GST_PARAM_MUTABLE_READY) == 0) {
        return false;
    }
    GST_OBJECT_LOCK(element);
    const bool running = GST_STATE(element) > GST_STATE_READY;
    // Released before the warning, because posting a message takes this non-recursive lock itself
    // and would deadlock.
    GST_OBJECT_UNLOCK(element);
    if (running) {
        GST_ELEMENT_WARNING(element, CORE, STATE_CHANGE,
                            ("Property \"%s\" takes effect at start: set it in the NULL or READY "
                             "state (it keeps its value)",
                             g_param_spec_get_name(spec)),
                            (nullptr));
    }
    return running;
}

}  // namespace zanthe_gst
