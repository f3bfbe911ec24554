/* A camera integrator's first program against the installed library. */
#include <stdio.h>
#include <zanthe.h>

int main(void) {
    overlay_caps caps;
    overlay_get_caps(&caps);
    if (caps.max_font_size != 200 || caps.min_font_size != 16) {
        fprintf(stderr, "unexpected font limits %d..%d\n", caps.min_font_size, caps.max_font_size);
        return 1;
    }
    return 0;
}
