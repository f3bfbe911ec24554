// Result codes and the library version in words, for logs and tools.
#include "zanthe.h"

#define ZANTHE_STRINGIFY_(x) #x
// The extra level is needed because # quotes its operand unexpanded: this macro expands the
// argument first, whereas the inner one alone would quote the name ZANTHE_VERSION_MAJOR.
#define ZANTHE_STRINGIFY(x) ZANTHE_STRINGIFY_(x)

// The returned strings are literals, so callers may keep the pointer but must not free it.
extern "C" const char *overlay_strerror(int code) {
    // Positive results carry a value, as when overlay_create returns a handle, so they are handled
    // before the switch.
    if (code > 0) {
        return "success (a handle, an id or a count)";
    }
    switch (code) {
        case OVERLAY_OK:
            return "success";
        case OVERLAY_ERR_GENERAL:
            return "general failure (a system call, the camera driver, the shared memory or a "
                   "platform library failed)";
        case OVERLAY_ERR_INVALID_ARG:
            return "invalid argument (a null pointer, or a value out of range)";
        case OVERLAY_ERR_NOT_SUPPORTED:
            return "not supported on this platform";
        case OVERLAY_ERR_BAD_CHANNEL:
            return "no such channel (channels are 0..15)";
        case OVERLAY_ERR_NO_STREAM:
            return "no such stream (its stream table does not exist)";
        case OVERLAY_ERR_BAD_HANDLE:
            return "no such overlay (handle outside 1..100 or not in use)";
        case OVERLAY_ERR_NO_ROOM:
            return "no room (the channel or stream shows as many overlays as it can)";
        case OVERLAY_ERR_NO_HANDLES:
            return "no free handle (all 100 overlay slots are in use)";
        case OVERLAY_ERR_BUSY:
            return "busy (no free buffer at the moment; try again)";
        // Gives unlisted negative codes a string too, so the result is never null.
        default:
            return "unknown result code";
    }
}

// Adjacent literals join at compile time; numbers 1, 2 and 3 would give "1.2.3".
extern "C" const char *overlay_version_string(void) {
    return ZANTHE_STRINGIFY(ZANTHE_VERSION_MAJOR) "." ZANTHE_STRINGIFY(
        ZANTHE_VERSION_MINOR) "." ZANTHE_STRINGIFY(ZANTHE_VERSION_PATCH);
}
