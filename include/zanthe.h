/*
 * libzanthe: overlays for the video pipeline of a network camera.
 *
 * Client processes create, change, show, hide and destroy overlays (raw pixel
 * buffers, texts, pictures and canvases of texts) on the camera's video
 * channels through a registry in POSIX shared memory; the video encoder picks,
 * frame by frame, the overlays that each encoded stream shows.
 *
 * Every record that crosses processes or reaches the camera driver has a fixed
 * little-endian layout; the static assertions at the end of this header pin
 * every offset and size.  The header compiles as C11 and as C++.
 */
#ifndef ZANTHE_H
#define ZANTHE_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZANTHE_API __attribute__((visibility("default")))
#else
#define ZANTHE_API
#endif

/* Version of this header; overlay_version_string() gives the library's at run
 * time.  The build refuses to configure when these differ from the project
 * version. */
#define ZANTHE_VERSION_MAJOR 0
#define ZANTHE_VERSION_MINOR 1
#define ZANTHE_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                             */
/* ------------------------------------------------------------------------ */

enum {
    OVERLAY_OK = 0,
    OVERLAY_ERR_GENERAL = -1,
    OVERLAY_ERR_INVALID_ARG = -2,
    OVERLAY_ERR_NOT_SUPPORTED = -3,
    OVERLAY_ERR_BAD_CHANNEL = -4,
    OVERLAY_ERR_NO_STREAM = -5,
    OVERLAY_ERR_BAD_HANDLE = -6,
    OVERLAY_ERR_NO_ROOM = -9,
    OVERLAY_ERR_NO_HANDLES = -10,
    OVERLAY_ERR_BUSY = -13
};

/* Words for a result: every OVERLAY_ERR_* code, 0, and the positive results
 * (handles, ids, counts).  Unknown codes get a generic text; never null.  The
 * text is static and must not be freed. */
ZANTHE_API const char *overlay_strerror(int code);
/* The library's version, "MAJOR.MINOR.PATCH"; static, never null. */
ZANTHE_API const char *overlay_version_string(void);

/* Overlay types (field `type` of an entry); 0 marks a free slot. */
enum {
    OVERLAY_TYPE_RAW = 1,
    OVERLAY_TYPE_TEXT = 2,
    OVERLAY_TYPE_MODIFIABLE_TEXT = 3,
    OVERLAY_TYPE_IMAGE = 4,
    OVERLAY_TYPE_SCALABLE_IMAGE = 5,
    OVERLAY_TYPE_COMPOSED = 6
};

/* Type filter bits of a stream (selection of the overlays a stream shows). */
enum {
    OVERLAY_FILTER_IMAGES = 1, /* types 4 and 5 */
    OVERLAY_FILTER_TEXT = 2,   /* types 2, 3 and 6 */
    OVERLAY_FILTER_RAW = 4     /* type 1 */
};

enum {
    OVERLAY_MAX_HANDLES = 100,      /* slots of the main table */
    OVERLAY_MAX_CHANNELS = 16,      /* video channels 0..15 */
    OVERLAY_HANDLE_ARRAY_SIZE = 8,  /* places of one handle array */
    OVERLAY_TEXT_SIZE = 512,        /* bytes of a text template or a path */
    OVERLAY_POSITION_HISTORY = 10,  /* ring of in-place text positions */
    MAX_NBR_COMPOSED_OVERLAYS = 32, /* texts of one composed canvas */
    OVERLAY_COORD_NORMALISED = 2    /* coord_type: x and y are fractions 0..1 */
};

/* Overlay pixel formats (field `format` of a description). */
enum {
    OVERLAY_FORMAT_NV12 = 0,
    OVERLAY_FORMAT_R8 = 2,
    OVERLAY_FORMAT_R4 = 3, /* texts */
    OVERLAY_FORMAT_ARGB4444 = 5,
    OVERLAY_FORMAT_ARGB1555 = 6,
    OVERLAY_FORMAT_ARGB8888 = 7, /* composed canvases */
    OVERLAY_FORMAT_R1 = 8,
    OVERLAY_FORMAT_IMAGE = 12, /* pictures */
    OVERLAY_FORMAT_ARGB8888_ALT = 13
};

/** Colour indexes of texts (`colors` of overlay_text_desc and
 * overlay_composed_text: [0] glyphs, [1] outline, [2] box behind the text).
 * Each names an entry of the driver's 16-colour palette; the colours are
 * those of the default palette until overlay_palette_set_color changes that
 * entry.  Other values are no colour: drawing logs "Not a valid overlay
 * color". */
enum {
    OVERLAY_COLOR_BLACK = 0,             /**< palette 1: opaque black */
    OVERLAY_COLOR_WHITE = 1,             /**< palette 0: opaque white */
    OVERLAY_COLOR_RED = 2,               /**< palette 2: opaque red */
    OVERLAY_COLOR_TRANSPARENT = 3,       /**< palette 5: fully transparent (draws nothing) */
    OVERLAY_COLOR_TRANSLUCENT_BLACK = 4, /**< palette 4: black, alpha 0x49 */
    OVERLAY_COLOR_DARK_GREY = 5,         /**< palette 3: opaque dark grey */
    OVERLAY_COLOR_USER = 6               /**< palette 15: opaque black by default */
};

/* ------------------------------------------------------------------------ */
/* Overlay records (shared between processes: layouts are binding)          */
/* ------------------------------------------------------------------------ */

typedef struct overlay_position {
    float x; /* not negative; a fraction 0..1 with coord_type 2 */
    float y;
    float anchor_x; /* point of the overlay placed at x, fraction of its width */
    float anchor_y;
    uint32_t coord_type; /* 2: normalised, otherwise pixels */
    uint32_t reserved;
    uint64_t timestamp[2]; /* both zero: at once */
} overlay_position;

typedef struct overlay_desc {
    int32_t priority;
    uint32_t ignore_type_filter;
    uint32_t buffer_size;
    uint32_t width;
    uint32_t height;
    uint32_t buffer_count;
    uint32_t user_buffer;
    uint32_t reserved0;
    overlay_position position;
    overlay_position position_history[OVERLAY_POSITION_HISTORY];
    uint32_t position_history_index;
    uint32_t format;
    uint32_t reserved1;
    float scale;
    uint32_t reserved2;
    uint8_t format_extra[16];
    uint32_t reserved3;
    uint32_t create_param;
    uint32_t create_mode;
    uint32_t submit_flag;
    uint32_t reserved4;
} overlay_desc;

typedef struct overlay_text_desc {
    overlay_desc desc;
    char text[OVERLAY_TEXT_SIZE]; /* zero-terminated when shorter than 512 bytes */
    int32_t font_size;
    uint32_t font_size_mode; /* 1: scaled with the stream's picture */
    uint32_t colors[3];      /* colour indexes 0..6 */
    int32_t scroll_speed;
    uint8_t reserved[8];
} overlay_text_desc;

typedef struct overlay_image_desc {
    overlay_desc desc;
    char path[OVERLAY_TEXT_SIZE];
    uint8_t reserved[8];
    uint64_t mtime;
} overlay_image_desc;

/* One text of a composed canvas. */
typedef struct overlay_composed_text {
    overlay_position position;
    char text[OVERLAY_TEXT_SIZE];
    int32_t font_size;
    uint32_t reserved0;
    uint32_t colors[3];
    uint8_t reserved1[12];
} overlay_composed_text;

/* The part of an entry behind its description, by type. */
typedef struct overlay_text_part {
    char text[OVERLAY_TEXT_SIZE];
    int32_t font_size;
    uint32_t font_size_mode;
    uint32_t colors[3];
    int32_t scroll_speed;
    uint8_t reserved[8];
} overlay_text_part;

typedef struct overlay_image_part {
    char path[OVERLAY_TEXT_SIZE];
    uint8_t reserved[8];
    uint64_t mtime;
} overlay_image_part;

typedef struct overlay_composed_part {
    overlay_composed_text items[MAX_NBR_COMPOSED_OVERLAYS];
    uint8_t item_used[MAX_NBR_COMPOSED_OVERLAYS];    /* bit 0: item in use */
    uint8_t item_visible[MAX_NBR_COMPOSED_OVERLAYS]; /* as the caller gave it */
} overlay_composed_part;

#define OVERLAY_ENTRY_PAYLOAD_SIZE 18752

typedef struct overlay_entry {
    int32_t kernel_id; /* > 0 when a driver overlay exists */
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t buffer_width;
    uint32_t buffer_height;
    uint32_t channel;
    int32_t stream; /* -1: every stream of the channel */
    uint32_t on_source;
    uint32_t visible;
    overlay_desc desc;
    union {
        uint8_t bytes[OVERLAY_ENTRY_PAYLOAD_SIZE];
        overlay_text_part text;
        overlay_image_part image;
        overlay_composed_part composed;
    } payload;
} overlay_entry;

typedef struct overlay_table_slot {
    uint32_t stream_ref_count;
    uint32_t in_use;
    overlay_entry entry;
} overlay_table_slot;

/* The main table, shared-memory object "/ovl_table". */
typedef struct overlay_table {
    uint32_t table_version;
    int8_t source_handles[OVERLAY_MAX_CHANNELS][OVERLAY_HANDLE_ARRAY_SIZE];
    int8_t channel_handles[OVERLAY_MAX_CHANNELS][OVERLAY_HANDLE_ARRAY_SIZE];
    uint8_t reserved[4];
    overlay_table_slot slots[OVERLAY_MAX_HANDLES];
    union {
        pthread_mutex_t mutex;
        uint8_t bytes[48];
    } lock;
} overlay_table;

/* A stream table, shared-memory object "/ovl_strm_%d". */
typedef struct overlay_stream_table {
    uint32_t populated;
    uint32_t stream_version;
    int8_t handles[OVERLAY_HANDLE_ARRAY_SIZE];
} overlay_stream_table;

/* ------------------------------------------------------------------------ */
/* Capabilities                                                             */
/* ------------------------------------------------------------------------ */

typedef struct overlay_caps {
    int32_t num_of_available_slots;
    int32_t slots_used_per_overlay;
    int32_t slots_used_per_text;
    int32_t slots_used_per_image;
    int32_t max_text_length;
    int32_t max_font_size;
    int32_t min_font_size;
    int32_t max_image_width;
    int32_t max_image_height;
    int32_t max_image_size;
    bool pixelate_supported;
    bool scrolling_text_supported;
    int32_t available_formats[12]; /* -1 marks an empty place */
} overlay_caps;

/* ------------------------------------------------------------------------ */
/* Driver-side records                                                      */
/* ------------------------------------------------------------------------ */

/* An overlay's buffer described for other users of it. */
typedef struct overlay_drm_info {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t fourcc;
    uint64_t modifier; /* always 0 */
} overlay_drm_info;

/* What one get-buffer request reports about the main buffer. */
typedef struct overlay_buffer_result {
    uint64_t offset;
    int32_t fd;
    uint32_t size;
} overlay_buffer_result;

/* Element of the arrays of overlay_palette_set_color / overlay_palette_get_default. */
typedef struct overlay_palette_entry {
    uint8_t color[4]; /* alpha, red, green, blue */
    uint32_t bank;
    uint32_t index; /* 0..15 */
} overlay_palette_entry;

/* The library's view of an encode request of the video encoder. */
typedef struct overlay_encode_request {
    uint32_t encoder_private;
    uint32_t overlay_version;
} overlay_encode_request;

/* Renderer types of the text renderer (opaque here). */
struct glyphcast_context;
struct glyphcast_shape;
struct glyphcast_element;
struct _GHashTable;
struct json_t;

/*
 * Per-stream state of the video encoder, made by overlay_stream_context_create.
 * A context belongs to one encoder thread: it has no lock of its own, and
 * every call that takes it (overlay_render_text_ext included) must come from
 * that thread in turn.  The caller reads local_overlays (through
 * overlay_stream_context_get_overlay_info) and names its slots 0..7.
 */
typedef struct overlay_stream_context {
    uint32_t version;
    uint32_t seen_table_version;
    uint32_t seen_stream_version;
    int32_t fd;
    uint32_t channel;
    uint32_t stream;
    uint32_t text_buffer_count;
    uint32_t width;
    uint32_t height;
    uint32_t image_scale_width;
    uint32_t image_scale_height;
    uint32_t type_filter;
    int32_t overlay_handles[OVERLAY_HANDLE_ARRAY_SIZE];
    overlay_table_slot *local_overlays; /* 8 slots */
    struct _GHashTable *text_contexts;
    overlay_table *main_table;
    overlay_stream_table *stream_table;
} overlay_stream_context;

/* What overlay_stream_context_get_overlay_info reports about a local slot. */
typedef struct overlay_info {
    uint32_t type;                /* overlay type of the slot, 0 when it holds none */
    overlay_text_desc *text_desc; /* the copy's description (a text description for
                                     texts); null when type is 0 */
} overlay_info;

/* A stream's state for one modifiable text: the kernel overlay that shows it. */
typedef struct o_modifiable_text_context {
    int32_t fd;         /* device descriptor of the stream context that made it */
    int32_t overlay_id; /* kernel overlay showing the text, 0 while none exists */
    uint32_t last_area; /* width times height of the shape last drawn */
    char *last_text;    /* 512 bytes: the expansion last compared */
    struct glyphcast_context *render_context;
    overlay_position last_position; /* last position given to the driver */
    uint32_t history_index;         /* next element of position_history to replay */
} o_modifiable_text_context;

/* ------------------------------------------------------------------------ */
/* Overlay registry                                                         */
/* ------------------------------------------------------------------------ */

ZANTHE_API int overlay_table_init(void);
ZANTHE_API int overlay_table_deinit(void);
ZANTHE_API int _remove_all_tables(void);
ZANTHE_API int overlay_table_exists(void);
/* Returns the table, or MAP_FAILED ((void *)-1); never null. */
ZANTHE_API overlay_table *overlay_table_map(void);
ZANTHE_API int overlay_table_unmap(overlay_table *table);
ZANTHE_API int overlay_table_lock(overlay_table *table);
ZANTHE_API int overlay_table_try_lock(overlay_table *table);
ZANTHE_API int overlay_table_unlock(overlay_table *table);

ZANTHE_API int overlay_table_create_overlay(overlay_table *table, const overlay_entry *entry);
ZANTHE_API int overlay_table_destroy_overlay(overlay_table *table, int32_t handle);
ZANTHE_API overlay_table_slot *overlay_table_get_entry(overlay_table *table, int32_t handle);
ZANTHE_API int overlay_table_peek(overlay_table *table, int32_t handle, overlay_entry *out);
ZANTHE_API int overlay_table_update_overlay(overlay_table *table, int32_t handle,
                                            const overlay_entry *entry, overlay_entry *previous,
                                            uint32_t in_place);
ZANTHE_API int overlay_table_find_handle_by_kernel_id(overlay_table *table, int32_t kernel_id);
ZANTHE_API void overlay_print_table_entry(const overlay_entry *entry);

ZANTHE_API int overlay_table_create_stream(int32_t stream);
ZANTHE_API int overlay_table_remove_stream(int32_t stream);
/* Returns the stream table, or MAP_FAILED. */
ZANTHE_API overlay_stream_table *overlay_table_map_stream(int32_t stream);
ZANTHE_API int overlay_table_unmap_stream(overlay_stream_table *stream_table);
ZANTHE_API int _unmap_stream_table(overlay_stream_table *stream_table);
ZANTHE_API overlay_stream_table *_map_stream_table_by_name(const char *name);
ZANTHE_API int overlay_table_get_stream_table_version(int32_t stream, uint32_t *version);
ZANTHE_API int _add_handle_to_array(overlay_table *table, int8_t slot_index, int8_t *array,
                                    int32_t budget);
ZANTHE_API int _remove_handle_from_array(overlay_table *table, int8_t slot_index, int8_t *array,
                                         int32_t places);
ZANTHE_API void _remove_handle_from_streams(overlay_table *table, int8_t slot_index);
ZANTHE_API int _overlay_entry_ok(const overlay_table_slot *slot, uint32_t filter);
ZANTHE_API void _sort_handle_array(overlay_table *table, int8_t *array);
ZANTHE_API int overlay_table_get_entries(overlay_table *table, overlay_stream_table *stream_table,
                                         overlay_table_slot *slots_out, int32_t *handles_out,
                                         int32_t channel, int32_t stream, uint32_t filter);

/* ------------------------------------------------------------------------ */
/* Capabilities                                                             */
/* ------------------------------------------------------------------------ */

ZANTHE_API void oc_get_overlay_caps(overlay_caps *caps);
ZANTHE_API overlay_caps *o_get_overlay_default_caps(overlay_caps *caps);
ZANTHE_API void overlay_config_get_parsed_caps(overlay_caps *caps);
ZANTHE_API bool is_file_parsable(const char *path);
ZANTHE_API bool parse_json(const char *path, overlay_caps *settings, const char *hwid);
ZANTHE_API bool _load_json_file(const char *path, struct json_t **document);
ZANTHE_API bool _read_caps_object(struct json_t *value, overlay_caps *settings);

/* ------------------------------------------------------------------------ */
/* Camera driver layer: channels                                            */
/* ------------------------------------------------------------------------ */

ZANTHE_API extern int32_t fds[OVERLAY_MAX_CHANNELS];
ZANTHE_API extern uint8_t channel_is_input[OVERLAY_MAX_CHANNELS];

ZANTHE_API int oc_overlay_init(const uint8_t *input_flags);
ZANTHE_API int oc_overlay_deinit(void);
ZANTHE_API int oc_get_fd(int32_t channel);
ZANTHE_API int o_open_fd(int32_t slot);
ZANTHE_API int o_close_fd(int fd);
ZANTHE_API int o_get_max_resolution(int fd, uint32_t *width, uint32_t *height);
ZANTHE_API int oc_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height);
ZANTHE_API const char *o_get_supported_gl_versions(void);
ZANTHE_API const char *oc_get_supported_gl_versions(void);
ZANTHE_API void oc_print_overlay(const char *text);
ZANTHE_API void oc_print_overlay_color(uint32_t color);

/* ------------------------------------------------------------------------ */
/* Camera driver layer: kernel overlays                                     */
/* ------------------------------------------------------------------------ */

ZANTHE_API int calculate_overlay_position(const overlay_position *position, int32_t width,
                                          int32_t height, uint16_t *x, uint16_t *y,
                                          uint16_t *anchor_x, uint16_t *anchor_y);
ZANTHE_API int oc_overlay_create(overlay_entry *entry, int fd);
ZANTHE_API int o_create_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width,
                                uint32_t *buffer_height, uint32_t *buffer_size,
                                uint32_t *kernel_id);
ZANTHE_API int oc_overlay_destroy(const overlay_entry *entry, int fd);
ZANTHE_API int o_destroy_overlay(int fd, uint32_t kernel_id);
ZANTHE_API int o_get_overlay_by_tag(int fd, uint32_t tag);
ZANTHE_API overlay_drm_info oc_overlay_to_drm_info(const overlay_entry *entry);
ZANTHE_API void o_platform_adjust_ovl_drm_info(const overlay_entry *entry,
                                               overlay_drm_info *record);

/* ------------------------------------------------------------------------ */
/* Camera driver layer: buffers (timestamps are 16 bytes: two 64-bit words) */
/* ------------------------------------------------------------------------ */

ZANTHE_API int get_overlay_buffer(int fd, uint32_t kernel_id, uint32_t mode, uint8_t export_fds,
                                  uint64_t *timestamp, overlay_buffer_result *result);
ZANTHE_API int o_get_overlay_buffer_timestamp(int fd, uint32_t kernel_id, uint8_t export_fds,
                                              int32_t *fd_out, uint64_t *timestamp);
ZANTHE_API int o_get_overlay_buffer(int fd, uint32_t kernel_id, uint8_t export_fds,
                                    int32_t *fd_out);
/* Returns the mapped main buffer, null when no buffer is free, or MAP_FAILED. */
ZANTHE_API void *o_get_overlay_buffer_internal(int fd, uint32_t kernel_id, uint32_t expected_size,
                                               uint32_t *offset_out);
ZANTHE_API int submit_overlay_buffer(int fd, uint32_t kernel_id, uint32_t handle, uint8_t flag,
                                     uint8_t export_fds, const uint64_t *timestamp);
ZANTHE_API int o_submit_overlay_buffer_timestamp(int fd, const overlay_entry *entry,
                                                 uint32_t handle, uint32_t ignored,
                                                 uint8_t export_fds, const uint64_t *timestamp);
ZANTHE_API int o_submit_overlay_buffer(int fd, const overlay_entry *entry, uint32_t handle,
                                       uint32_t ignored, uint8_t export_fds);
ZANTHE_API int o_submit_overlay_buffer_internal(int fd, const overlay_entry *entry, uint32_t handle,
                                                void *address);
ZANTHE_API int oc_get_overlay_buffer(const overlay_entry *entry, uint8_t export_fds,
                                     int32_t *fd_out, uint64_t *timestamp);
ZANTHE_API int oc_submit_overlay_buffer(const overlay_entry *entry, uint32_t handle,
                                        uint32_t ignored, uint8_t export_fds,
                                        const uint64_t *timestamp);
ZANTHE_API void *oc_get_overlay_buffer_internal(const overlay_entry *entry, uint32_t *offset_out,
                                                int fd);
ZANTHE_API int oc_submit_overlay_buffer_internal(const overlay_entry *entry, void *address,
                                                 uint32_t handle, uint32_t ignored, int fd);

/* ------------------------------------------------------------------------ */
/* Camera driver layer: placement, source visibility, visible maps          */
/* ------------------------------------------------------------------------ */

ZANTHE_API int o_set_overlay_position(int fd, uint32_t kernel_id, const overlay_position *position,
                                      int32_t width, int32_t height);
ZANTHE_API int oc_set_overlay_position(const overlay_entry *entry, int fd);
ZANTHE_API int o_set_overlay_position_ts(int fd, uint32_t kernel_id,
                                         const overlay_position *position, int32_t width,
                                         int32_t height, uint64_t timestamp0, uint64_t timestamp1);
ZANTHE_API int oc_set_overlay_position_ts(const overlay_entry *entry, int fd, uint64_t timestamp0,
                                          uint64_t timestamp1);
ZANTHE_API int o_add_source_overlay(int fd, uint32_t kernel_id);
ZANTHE_API int o_remove_source_overlay(int fd, uint32_t kernel_id);
ZANTHE_API int oc_add_source_overlay(const overlay_entry *entry);
ZANTHE_API int oc_remove_source_overlay(const overlay_entry *entry);
ZANTHE_API int o_encode_set_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids,
                                        uint32_t count);
ZANTHE_API int o_encode_rm_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids,
                                       uint32_t count);
ZANTHE_API uint32_t o_encode_get_version(const overlay_encode_request *request);
ZANTHE_API void o_encode_set_version(overlay_encode_request *request, uint32_t version);
ZANTHE_API int o_encode_set_overlay_id(overlay_encode_request *request, int32_t slot,
                                       uint32_t kernel_id);
ZANTHE_API int o_encode_get_overlay_id(const overlay_encode_request *request, int32_t slot);
ZANTHE_API int o_force_refresh_overlays(int fd);
ZANTHE_API int oc_force_refresh_overlays_for_channel(uint32_t channel);

/* ------------------------------------------------------------------------ */
/* Colour palette                                                           */
/* ------------------------------------------------------------------------ */

ZANTHE_API extern const uint32_t static_palette[16];

ZANTHE_API int palette_get_color_index(uint32_t color_index);
ZANTHE_API uint32_t palette_get_color(int32_t palette_index);
ZANTHE_API int palette_get_default_argb(const uint32_t **table, int32_t *first_index);
ZANTHE_API int palette_has_multi_palette_support(void);
/* Fills the colour and alpha bytes (2..4, 6..13) of a 14-byte palette request. */
ZANTHE_API uint64_t argb2aycbcr_palette(void *record, uint32_t argb);
ZANTHE_API int palette_set_color_argb(int fd, uint32_t argb, uint8_t index, uint32_t bank);
ZANTHE_API int o_set_overlay_palette(int fd, const overlay_palette_entry *entries, uint32_t count);
ZANTHE_API int oc_set_overlay_palette(int fd, const overlay_palette_entry *entries, uint32_t count);
ZANTHE_API int oc_has_multi_palette_support(void);
ZANTHE_API int overlay_palette_set_color(int fd, const overlay_palette_entry *entries,
                                         uint32_t count);
/* The caller releases *entries with free(). */
ZANTHE_API int overlay_palette_get_default(overlay_palette_entry **entries, uint32_t *count);
ZANTHE_API int overlay_has_multi_palette_support(void);

/* ------------------------------------------------------------------------ */
/* Public overlay API: lifecycle                                            */
/* ------------------------------------------------------------------------ */

ZANTHE_API int overlay_init(const uint8_t *input_flags);
ZANTHE_API int overlay_deinit(void);
ZANTHE_API int overlay_create(overlay_desc *desc, uint32_t channel, int32_t stream,
                              uint32_t on_source);
ZANTHE_API int overlay_update(int32_t handle, overlay_desc *desc);
ZANTHE_API int overlay_set_visibility(int32_t handle, int32_t visible, uint32_t in_place);
ZANTHE_API int overlay_destroy(int32_t handle);
ZANTHE_API int overlay_add_stream(int32_t stream);
ZANTHE_API int overlay_clear_stream(uint32_t unused, int32_t stream);
ZANTHE_API int overlay_get_drm_info(int32_t handle, overlay_drm_info *info);
ZANTHE_API int overlay_get_channel_fd(uint32_t channel);
ZANTHE_API void overlay_get_caps(overlay_caps *caps);
ZANTHE_API void overlay_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height);
ZANTHE_API const char *overlay_get_supported_gl_versions(void);
ZANTHE_API int _need_to_re_allocate(const overlay_desc *new_desc, const overlay_desc *stored);

/* ------------------------------------------------------------------------ */
/* Public overlay API: buffer access                                        */
/* ------------------------------------------------------------------------ */

ZANTHE_API int overlay_get_buffer_handle_timestamp(int32_t handle, uint32_t *buffer_handle,
                                                   uint8_t export_fds, uint32_t *fd_out,
                                                   uint64_t *timestamp);
ZANTHE_API int overlay_get_buffer_handle(int32_t handle, uint32_t *buffer_handle,
                                         uint8_t export_fds, uint32_t *fd_out);
ZANTHE_API int overlay_submit_buffer_timestamp(int32_t handle, uint32_t buffer_handle,
                                               uint32_t unused, uint8_t export_fds,
                                               const uint64_t *timestamp);
ZANTHE_API int overlay_submit_buffer(int32_t handle, uint32_t buffer_handle, uint32_t unused,
                                     uint8_t export_fds);
/* Returns the mapped main buffer, null when no buffer is free, or MAP_FAILED. */
ZANTHE_API void *overlay_get_buffer_test(int32_t handle, uint32_t *offset_out);

/* ------------------------------------------------------------------------ */
/* Text rendering helpers                                                   */
/* ------------------------------------------------------------------------ */

ZANTHE_API int oc_convert_to_glyphcast_format(uint32_t format);
ZANTHE_API uint32_t oc_convert_to_glyphcast_color(struct glyphcast_context *context,
                                                  uint32_t color);
ZANTHE_API int oc_render_text(void *buffer, const overlay_text_desc *text_desc,
                              struct glyphcast_context *context,
                              const overlay_stream_context *stream_context, const char *text,
                              struct glyphcast_shape *shape);
ZANTHE_API struct glyphcast_element *oc_convert_to_glyphcast_composed_text(
    struct glyphcast_element *elements, const overlay_composed_text *items,
    const uint8_t *item_used, const uint8_t *item_visible);
ZANTHE_API int oc_render_composed_text(const overlay_entry *entry,
                                       const overlay_stream_context *stream_context);

/* ------------------------------------------------------------------------ */
/* Text overlays                                                            */
/* ------------------------------------------------------------------------ */

ZANTHE_API int overlay_text_create(overlay_text_desc *text_desc, uint32_t channel, int32_t stream,
                                   uint32_t on_source);
ZANTHE_API int overlay_text_update(int32_t handle, overlay_text_desc *text_desc, uint32_t in_place);
ZANTHE_API int overlay_text_destroy(int32_t handle);
/* Writes the expansion of a template into a 512-byte destination. */
ZANTHE_API void _expand_text(char *dest, const char *text_template);

/* ------------------------------------------------------------------------ */
/* Image overlays and overlay image files                                   */
/* ------------------------------------------------------------------------ */

ZANTHE_API bool ovl_valid_header(const uint8_t *header);
ZANTHE_API uint8_t ovl_header_version(const uint8_t *header);
ZANTHE_API uint32_t ovl_get_alpha(const uint8_t *header);
ZANTHE_API int ovl_is_scalable(const char *path);
ZANTHE_API int ovl_get_dimensions(const char *path, uint32_t *width, uint32_t *height);
ZANTHE_API int ovl_get_scalable_dimensions(const char *path, uint32_t *width, uint32_t *height);
ZANTHE_API int ovl_get_scaled_dimensions(const char *path, uint32_t stream_width,
                                         uint32_t stream_height, uint32_t scale_width,
                                         uint32_t scale_height, uint32_t *width, uint32_t *height);
ZANTHE_API int ovl_load_image(int fd, const overlay_entry *entry, void *buffer);
ZANTHE_API int ovl_load_and_scale_image(int fd, const overlay_entry *entry, uint32_t stream_width,
                                        uint32_t stream_height, uint32_t scale_width,
                                        uint32_t scale_height, void *buffer);
ZANTHE_API int overlay_is_scalable_image(const char *path);
ZANTHE_API int overlay_get_scalable_image_dimension(const char *path, uint32_t *width,
                                                    uint32_t *height);
ZANTHE_API int overlay_image_create(overlay_image_desc *image_desc, uint32_t channel,
                                    int32_t stream, uint32_t on_source);
ZANTHE_API int overlay_image_update(int32_t handle, overlay_image_desc *image_desc);
ZANTHE_API int overlay_image_destroy(int32_t handle);

/* ------------------------------------------------------------------------ */
/* Composed canvases                                                        */
/* ------------------------------------------------------------------------ */

ZANTHE_API int overlay_composed_canvas_create(uint32_t channel, int32_t stream, bool on_source,
                                              uint32_t width, uint32_t height);
ZANTHE_API int overlay_composed_canvas_destroy(int32_t handle);
ZANTHE_API int overlay_composed_add_text(int32_t handle, const overlay_composed_text *item);
ZANTHE_API int overlay_composed_remove_text(int32_t handle, int32_t id);
ZANTHE_API int overlay_composed_update_text(int32_t handle, int32_t id,
                                            const overlay_composed_text *item);
ZANTHE_API int overlay_composed_set_overlay_visibility(int32_t handle, int32_t id, bool visible);
ZANTHE_API int overlay_composed_get_nbr_overlays(int32_t handle);
ZANTHE_API void overlay_composed_set_canvas_size(const overlay_stream_context *stream_context,
                                                 overlay_entry *entry);

/* ------------------------------------------------------------------------ */
/* Encoder side: stream contexts and stream texts                           */
/* ------------------------------------------------------------------------ */

/* Returns a new context (release it with overlay_stream_context_destroy), or
   null when memory is short.  text_buffer_count becomes buffer_depth + 1. */
ZANTHE_API overlay_stream_context *overlay_stream_context_create(
    int32_t fd, uint32_t channel, uint32_t stream, uint32_t buffer_depth, uint32_t width,
    uint32_t height, uint32_t image_scale_width, uint32_t image_scale_height, uint32_t type_filter);
ZANTHE_API void overlay_stream_context_destroy(overlay_stream_context *context);
/* 1: the local overlays were refreshed; 0: nothing changed; -1: failure. */
ZANTHE_API int overlay_get_entries(overlay_stream_context *context);
/* `local` is the context's local_overlays; index 0..7. */
ZANTHE_API overlay_info overlay_stream_context_get_overlay_info(overlay_table_slot *local,
                                                                int32_t index);
ZANTHE_API void _clear_osc_local_overlays(overlay_stream_context *context);
ZANTHE_API void _set_visible_map(overlay_stream_context *context);
ZANTHE_API o_modifiable_text_context *o_modifiable_text_context_create(uint32_t fd,
                                                                       uint32_t format);
ZANTHE_API void o_modifiable_text_context_destroy(void *text_context);
ZANTHE_API o_modifiable_text_context *_get_modifiable_text_context(overlay_stream_context *context,
                                                                   int32_t handle, uint32_t format);
/* A shape for the text laid out at the font size fitted to a width x height
   stream; release it with glyphcast_free_shape. */
ZANTHE_API struct glyphcast_shape *_text_to_shape(struct glyphcast_context *render_context,
                                                  const char *text, int32_t font_size,
                                                  uint32_t font_size_mode, uint32_t width,
                                                  uint32_t height);
ZANTHE_API int _create_text_overlay(int fd, struct glyphcast_context *render_context,
                                    const overlay_stream_context *context,
                                    overlay_text_desc *text_desc, overlay_entry *entry,
                                    int32_t *kernel_id);
/* Draws a text of local slot `index` into a new buffer of 4 bytes per pixel
   of the shape's drawing area (release it with free()), or returns null.
   `text` null draws the description's own text. */
ZANTHE_API void *overlay_render_text_ext(overlay_stream_context *context,
                                         overlay_text_desc *text_desc, const char *text,
                                         uint32_t format, int32_t index);

/* ------------------------------------------------------------------------ */
/* Encoder side: encode requests                                            */
/* ------------------------------------------------------------------------ */

struct phrasemill_context;
struct timeval;

/* What the encoder gives for expanding text modifiers at a frame's time. */
typedef struct text_modifier_args {
    struct phrasemill_context *formatter; /* from phrasemill_init */
    const struct timeval *time;           /* the frame's time (seconds, microseconds) */
} text_modifier_args;

/* Sets up `request` for the next frame of the context's stream: refreshes
   the local overlays, makes the stream's own overlays and writes the
   request's ids when the request was set up for another overlay set, and
   brings the texts up to the frame (modifiers expanded with `args`, or shown
   as written when it is null).  0, or -1 for a null context or request, a
   failed refresh or a missing main table (the request is then untouched). */
ZANTHE_API int overlay_setup_in_encreq(overlay_stream_context *context,
                                       overlay_encode_request *request,
                                       const text_modifier_args *args);
ZANTHE_API void _render_static_components(overlay_stream_context *context,
                                          overlay_encode_request *request, uint32_t rebuild);
ZANTHE_API void _handle_text_updates_per_frame(overlay_stream_context *context,
                                               overlay_encode_request *request,
                                               const text_modifier_args *args,
                                               uint32_t version_changed);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------ */
/* Binding layouts                                                          */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
#define ZANTHE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZANTHE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ZANTHE_STATIC_ASSERT(sizeof(float) == 4, "float is an IEEE single");
ZANTHE_STATIC_ASSERT(sizeof(overlay_position) == 40, "overlay_position size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_position, coord_type) == 16, "coord_type");
ZANTHE_STATIC_ASSERT(offsetof(overlay_position, timestamp) == 24, "timestamp");

ZANTHE_STATIC_ASSERT(sizeof(overlay_desc) == 528, "overlay_desc size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, ignore_type_filter) == 4, "ignore_type_filter");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, buffer_size) == 8, "buffer_size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, width) == 12, "width");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, height) == 16, "height");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, buffer_count) == 20, "buffer_count");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, user_buffer) == 24, "user_buffer");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, position) == 32, "position");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, position_history) == 72, "position_history");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, position_history_index) == 472, "history index");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, format) == 476, "format");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, scale) == 484, "scale");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, format_extra) == 492, "format_extra");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, create_param) == 512, "create_param");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, create_mode) == 516, "create_mode");
ZANTHE_STATIC_ASSERT(offsetof(overlay_desc, submit_flag) == 520, "submit_flag");

ZANTHE_STATIC_ASSERT(sizeof(overlay_text_desc) == 1072, "overlay_text_desc size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_text_desc, text) == 528, "text");
ZANTHE_STATIC_ASSERT(offsetof(overlay_text_desc, font_size) == 1040, "font_size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_text_desc, font_size_mode) == 1044, "font_size_mode");
ZANTHE_STATIC_ASSERT(offsetof(overlay_text_desc, colors) == 1048, "colors");
ZANTHE_STATIC_ASSERT(offsetof(overlay_text_desc, scroll_speed) == 1060, "scroll_speed");

ZANTHE_STATIC_ASSERT(sizeof(overlay_image_desc) == 1056, "overlay_image_desc size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_image_desc, path) == 528, "path");
ZANTHE_STATIC_ASSERT(offsetof(overlay_image_desc, mtime) == 1048, "mtime");

ZANTHE_STATIC_ASSERT(sizeof(overlay_composed_text) == 584, "overlay_composed_text size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_composed_text, text) == 40, "item text");
ZANTHE_STATIC_ASSERT(offsetof(overlay_composed_text, font_size) == 552, "item font_size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_composed_text, colors) == 560, "item colors");

ZANTHE_STATIC_ASSERT(sizeof(overlay_entry) == 19320, "overlay_entry size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, type) == 4, "type");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, width) == 8, "entry width");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, buffer_width) == 16, "buffer_width");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, channel) == 24, "channel");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, stream) == 28, "stream");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, on_source) == 32, "on_source");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, visible) == 36, "visible");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, desc) == 40, "desc");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, payload) == 568, "payload");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, payload.composed.item_used) == 19256, "item_used");
ZANTHE_STATIC_ASSERT(offsetof(overlay_entry, payload.composed.item_visible) == 19288,
                     "item_visible");
ZANTHE_STATIC_ASSERT(sizeof(overlay_text_part) == 544, "text part");
ZANTHE_STATIC_ASSERT(sizeof(overlay_image_part) == 528, "image part");

ZANTHE_STATIC_ASSERT(sizeof(overlay_table_slot) == 19328, "overlay_table_slot size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table_slot, in_use) == 4, "in_use");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table_slot, entry) == 8, "slot entry");

ZANTHE_STATIC_ASSERT(sizeof(overlay_table) == 1933112, "main table size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table, source_handles) == 4, "source_handles");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table, channel_handles) == 132, "channel_handles");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table, reserved) == 260, "table reserved");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table, slots) == 264, "slots");
ZANTHE_STATIC_ASSERT(offsetof(overlay_table, lock) == 1933064, "lock");
ZANTHE_STATIC_ASSERT(sizeof(pthread_mutex_t) <= 48, "mutex fits its 48 bytes");

ZANTHE_STATIC_ASSERT(sizeof(overlay_stream_table) == 16, "stream table size");
ZANTHE_STATIC_ASSERT(offsetof(overlay_stream_table, handles) == 8, "stream handles");

ZANTHE_STATIC_ASSERT(offsetof(overlay_caps, pixelate_supported) == 40, "pixelate_supported");
ZANTHE_STATIC_ASSERT(offsetof(overlay_caps, available_formats) == 44, "available_formats");
ZANTHE_STATIC_ASSERT(sizeof(overlay_drm_info) == 24, "DRM format record");
ZANTHE_STATIC_ASSERT(sizeof(overlay_palette_entry) == 12, "palette entry");
ZANTHE_STATIC_ASSERT(offsetof(overlay_encode_request, overlay_version) == 4, "overlay_version");
ZANTHE_STATIC_ASSERT(offsetof(overlay_stream_context, overlay_handles) == 48, "overlay_handles");
ZANTHE_STATIC_ASSERT(offsetof(overlay_stream_context, local_overlays) == 80, "local_overlays");
ZANTHE_STATIC_ASSERT(offsetof(text_modifier_args, time) == sizeof(void *), "modifier time");

#endif /* ZANTHE_H */
