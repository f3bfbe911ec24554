// Capability query of the public interface.
#include "zanthe.h"

extern "C" void overlay_get_caps(overlay_caps *caps) {
    oc_get_overlay_caps(caps);
}
