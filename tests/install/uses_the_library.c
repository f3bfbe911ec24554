/* A camera integrator's first program against the installed library. */
#include <stdio.h>
#include <string.h>
#include <zanthe.h>

#define STR_(x) #x
#define STR(x) STR_(x)

int main(void) {
    overlay_caps caps;
    overlay_get_caps(&caps);
    if (caps.max_font_size != 200 || caps.min_font_size != 16) {
        fprintf(stderr, "unexpected font limits %d..%d\n", caps.min_font_size, caps.max_font_size);
        return 1;
    }
    /* The library found at run time is the one this header describes. */
    const char *header_version =
        STR(ZANTHE_VERSION_MAJOR) "." STR(ZANTHE_VERSION_MINOR) "." STR(ZANTHE_VERSION_PATCH);
    if (strcmp(overlay_version_string(), header_version) != 0) {
        fprintf(stderr, "library %s, header %s\n", overlay_version_string(), header_version);
        return 1;
    }
    if (strcmp(overlay_strerror(OVERLAY_ERR_BUSY),
               "busy (no free buffer at the moment; try again)") != 0) {
        fprintf(stderr, "unexpected words for -13: %s\n", overlay_strerror(OVERLAY_ERR_BUSY));
        return 1;
    }
    return 0;
}
