// Stream tables of the streams that show stream overlays.
#include "zanthe.h"

extern "C" int overlay_add_stream(int32_t stream) {
    return overlay_table_create_stream(stream);
}

extern "C" int overlay_clear_stream(uint32_t /*unused*/, int32_t stream) {
    return overlay_table_remove_stream(stream);
}
