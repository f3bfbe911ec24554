/**
 * @file zanthe.h
 * @brief libzanthe: overlays for the video pipeline of a network camera.
 *
 * The library's one header.  Map (each part is a group of the documentation):
 *
 *  - Client API (@ref client_api): what a client process calls, about 40
 *    functions: results and version, raw overlays and their buffers, texts,
 *    pictures, canvases, the palette, capabilities; the description records
 *    and constants they take.  Start here.
 *  - Encoder side (@ref encoder): what the video encoder calls, once per
 *    stream and once per frame: stream contexts, encode requests,
 *    text_modifier_args (link zanthe-encoder: the encoder also calls
 *    phrasemill.h).
 *  - Registry (@ref registry): the shared-memory tables and their lock, for
 *    tools, tests and reading a stored entry (overlay_table_peek()).
 *  - Camera driver layer (@ref driver): the oc_, o_ and palette_ functions
 *    the library talks to the camera driver with; exported for tests.
 *  - Internal (@ref internal): the library's own steps (names beginning
 *    with an underscore), settings parsing and diagnostic hooks; exported
 *    for tests only.
 *
 * Calling order: one set-up process (at boot; on a PC "zanthectl init" and
 * "zanthectl stream add N") calls overlay_init() (it removes tables left
 * from before) and overlay_add_stream() for each stream that shows stream
 * overlays; then clients in any thread of any process create, change, show
 * and destroy overlays, and never call overlay_init() or overlay_deinit()
 * themselves; the encoder keeps a stream context per stream (one context
 * per stream: a second one is refused).  To tear down, or to set up again,
 * the set-up process calls overlay_destroy_all() and then overlay_deinit()
 * or overlay_init(): the tables' removal leaves the driver overlays alone.  Build with
 * `pkg-config --cflags --libs zanthe` (an encoder: `zanthe-encoder`) or
 * CMake's `find_package(zanthe)` and `zanthe::zanthe` (`zanthe::encoder`).
 *
 * Results: status calls return 0 (creations a positive handle 1..100 or
 * item id), failures a negative OVERLAY_ERR_* code; overlay_strerror() gives
 * its words.  errno carries no meaning.  Failures of the system, the driver
 * and the platform libraries are reported to the system log under the
 * calling program's identity ("libzanthe: ..." lines, error priority unless
 * noted); refused arguments mostly are not: each call says what it logs.
 * The library never opens the log: a program that wants the lines on
 * standard error too calls openlog(name, LOG_PERROR, 0) first (the tools'
 * -v does).
 *
 * Memory: records are passed by pointer and owned by the caller; the library
 * copies them.  A text or path field is 512 bytes and need not be terminated
 * when full (paths must be).  Sizes are pixels, buffer sizes bytes.
 *
 * Every record that crosses processes or reaches the camera driver has a fixed
 * little-endian layout; the static assertions at the end of this header pin
 * every offset and size.  The header compiles as C11 and as C++.
 */
/**
 * @mainpage libzanthe
 *
 * Overlays (raw pixel buffers, texts with live modifiers such as the time,
 * pictures, and canvases of up to 32 texts) on the video channels of a
 * network camera, placed by client processes through a registry in POSIX
 * shared memory and burnt into each encoded stream by the video encoder.
 *
 * - @ref client_api "Client API": start here.  A client creates an overlay
 *   (overlay_create(), overlay_text_create(), overlay_image_create(),
 *   overlay_composed_canvas_create()), shows it with
 *   overlay_set_visibility(), changes it and destroys it with
 *   overlay_destroy().
 * - @ref encoder "Encoder side": overlay_stream_context_create() per
 *   stream, overlay_setup_in_encreq() per frame.
 * - @ref registry "Registry", @ref driver "Camera driver layer" and
 *   @ref internal "Internal": what the library is built of, exported for
 *   tools and tests.
 *
 * See zanthe.h for the calling order, results, logging and memory rules.
 */
/** @defgroup client_api Client API
 *  @brief What a client process calls: results, raw overlays and their
 *         buffers, texts, pictures, canvases, the palette and capabilities,
 *         with the records and constants they take. */
/** @defgroup encoder Encoder side
 *  @brief What the video encoder calls: a stream context per stream, an
 *         encode request set up per frame. */
/** @defgroup registry Registry
 *  @brief The shared-memory tables ("/ovl_table", "/ovl_strm_N") and their
 *         lock: for tools, tests and reading a stored entry. */
/** @defgroup driver Camera driver layer
 *  @brief The oc_ (by channel or entry) and o_ (by device descriptor)
 *         functions the library talks to the camera driver with, and the
 *         palette. */
/** @defgroup internal Internal
 *  @brief The library's own steps, settings parsing and diagnostic hooks;
 *         exported for tests, not for clients. */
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

/* The exported data (fds, channel_is_input, static_palette).  Inside the
 * library they are protected: its own uses bind to its own tables, so a
 * client global of the same name cannot take their place.  A client reads
 * them through its GOT (nodirect_extern_access where the compiler knows it),
 * never through a copy relocation, so it sees the library's live values; a
 * client compiled to copy them fails to link ("copy relocation against
 * non-copyable protected symbol") instead of reading a stale copy. */
#if defined(ZANTHE_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZANTHE_API_DATA __attribute__((visibility("protected")))
#elif defined(__GNUC__) && defined(__has_attribute)
#if __has_attribute(nodirect_extern_access)
#define ZANTHE_API_DATA __attribute__((visibility("default"), nodirect_extern_access))
#endif
#endif
#ifndef ZANTHE_API_DATA
#define ZANTHE_API_DATA ZANTHE_API
#endif

/** @addtogroup client_api
 *  @{ */
/** @name Version of this header
 * overlay_version_string() gives the library's at run time.  The build
 * refuses to configure when these differ from the project version.
 * @{ */
#define ZANTHE_VERSION_MAJOR 0
#define ZANTHE_VERSION_MINOR 1
#define ZANTHE_VERSION_PATCH 0
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                             */
/* ------------------------------------------------------------------------ */

/** Results of the library's calls; -7, -8, -11 and -12 are never returned. */
enum {
    OVERLAY_OK = 0,                 /**< success */
    OVERLAY_ERR_GENERAL = -1,       /**< a system call, the camera driver, the shared
                                         memory or a platform library failed (or no
                                         table exists: call overlay_init() first) */
    OVERLAY_ERR_INVALID_ARG = -2,   /**< a required pointer is null, or a type, format,
                                         font size, index or position is out of range */
    OVERLAY_ERR_NOT_SUPPORTED = -3, /**< the feature does not exist on this platform */
    OVERLAY_ERR_BAD_CHANNEL = -4,   /**< channel number above 15 */
    OVERLAY_ERR_NO_STREAM = -5,     /**< the stream was not added (overlay_add_stream()) */
    OVERLAY_ERR_BAD_HANDLE = -6,    /**< handle outside 1..100, or no such overlay */
    OVERLAY_ERR_NO_ROOM = -9,       /**< the channel or stream shows as many overlays as
                                         its 8 slots hold */
    OVERLAY_ERR_NO_HANDLES = -10,   /**< all 100 overlay slots are in use */
    OVERLAY_ERR_BUSY = -13          /**< no free buffer at the moment; retry */
};

/**
 * @brief Words for a result of this library.
 * @param code a result: 0, a positive handle, id or count, or an
 *        OVERLAY_ERR_* code; any other value is accepted.
 * @return a static text (never null, not to be freed): the code's meaning,
 *         "success" for 0, "success (a handle, an id or a count)" for positive
 *         values and "unknown result code" for anything else.  Does not log.
 */
ZANTHE_API const char *overlay_strerror(int code);
/**
 * @brief The library's version at run time, "MAJOR.MINOR.PATCH".
 * @return a static text, never null; compare it with ZANTHE_VERSION_* of the
 *         header a client was built with.  Does not log.
 */
ZANTHE_API const char *overlay_version_string(void);

/** Overlay types (field `type` of an entry); 0 marks a free slot. */
enum {
    OVERLAY_TYPE_RAW = 1,
    OVERLAY_TYPE_TEXT = 2,
    OVERLAY_TYPE_MODIFIABLE_TEXT = 3,
    OVERLAY_TYPE_IMAGE = 4,
    OVERLAY_TYPE_SCALABLE_IMAGE = 5,
    OVERLAY_TYPE_COMPOSED = 6
};

/** Type filter bits of a stream (selection of the overlays a stream shows).
 *  @ingroup encoder */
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

/** Overlay pixel formats (field `format` of a description). */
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

/** @} */

/* ------------------------------------------------------------------------ */
/* Overlay records (shared between processes: layouts are binding)          */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/** Where an overlay is placed. */
typedef struct overlay_position {
    float x;             /**< horizontal place, not negative: pixels, or with coord_type
                              OVERLAY_COORD_NORMALISED a fraction 0..1 of the picture */
    float y;             /**< vertical place, same rules */
    float anchor_x;      /**< point of the overlay placed at x, fraction 0..1 of its width */
    float anchor_y;      /**< the same, fraction of its height */
    uint32_t coord_type; /**< 2: x and y are fractions; other values: pixels */
    uint32_t reserved;
    uint64_t timestamp[2]; /**< when the position takes effect; both zero: at once */
} overlay_position;

/** What a client says about an overlay (528 bytes; the start of text and
 *  image descriptions too).  Zero every field first. */
typedef struct overlay_desc {
    int32_t priority;            /**< higher values are drawn above lower ones */
    uint32_t ignore_type_filter; /**< 1: shown whatever type filter a stream uses */
    uint32_t buffer_size;        /**< bytes of one driver buffer (written at creation):
                                      the length to mmap */
    uint32_t width;              /**< pixels; raw overlays: the driver's width after
                                      creation; texts and pictures: their laid-out size */
    uint32_t height;             /**< pixels, as width */
    uint32_t buffer_count;       /**< driver buffers of a raw overlay (at least 1; 2 or 3
                                      let the client draw one while another shows) */
    uint32_t user_buffer;        /**< 1: the client supplies the pixels (set by the library) */
    uint32_t reserved0;
    overlay_position position;                                   /**< current position */
    overlay_position position_history[OVERLAY_POSITION_HISTORY]; /**< positions pushed by
                                      in-place text updates, a ring */
    uint32_t position_history_index;                             /**< next ring place, 0..9 */
    uint32_t format; /**< OVERLAY_FORMAT_* of a raw overlay (others are forced) */
    uint32_t reserved1;
    float scale; /**< scale factor; 2.0 or more asks the driver to upscale */
    uint32_t reserved2;
    uint8_t format_extra[16]; /**< OVERLAY_FORMAT_R1 only: bytes 0..3 the ARGB of 0 bits,
                                   4..7 that of 1 bits */
    uint32_t reserved3;
    uint32_t create_param; /**< passed to the driver at creation */
    uint32_t create_mode;  /**< passed to the driver when 1, 2 or 3 (else 0) */
    uint32_t submit_flag;  /**< non-zero: every submission of a buffer carries the flag */
    uint32_t reserved4;
} overlay_desc;

/** A text overlay (overlay_text_create()). */
typedef struct overlay_text_desc {
    overlay_desc desc;            /**< position, priority; width and height come back */
    char text[OVERLAY_TEXT_SIZE]; /**< UTF-8 template, zero-terminated when shorter than
                                       512 bytes; '%' (strftime) and '#' modifiers */
    int32_t font_size;            /**< pixels, within the capability limits */
    uint32_t font_size_mode;      /**< 1: scaled with the stream's picture */
    uint32_t colors[3];           /**< OVERLAY_COLOR_*: [0] glyphs, [1] outline, [2] box */
    int32_t scroll_speed;         /**< 0: still; otherwise scrolls (sign: direction) */
    uint8_t reserved[8];
} overlay_text_desc;

/** A picture overlay (overlay_image_create()). */
typedef struct overlay_image_desc {
    overlay_desc desc;            /**< position, priority; width and height come back */
    char path[OVERLAY_TEXT_SIZE]; /**< overlay image file, zero-terminated */
    uint8_t reserved[8];
    uint64_t mtime; /**< the file's modification time, seconds (written) */
} overlay_image_desc;

/** One text of a composed canvas (overlay_composed_add_text()). */
typedef struct overlay_composed_text {
    overlay_position position;    /**< x and y fractions 0..1 of the canvas */
    char text[OVERLAY_TEXT_SIZE]; /**< UTF-8, zero-terminated when shorter */
    int32_t font_size;            /**< pixels at 1080 lines, within the capability limits */
    uint32_t reserved0;
    uint32_t colors[3]; /**< OVERLAY_COLOR_*: [0] glyphs, [1] outline, [2] box */
    uint8_t reserved1[12];
} overlay_composed_text;

/** @} */

/** @addtogroup registry
 *  @{ */
/** The part of an entry behind its description, by type: a text's. */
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

/** The main table, shared-memory object "/ovl_table". */
typedef struct overlay_table {
    uint32_t table_version;
    int8_t source_handles[OVERLAY_MAX_CHANNELS][OVERLAY_HANDLE_ARRAY_SIZE];
    int8_t channel_handles[OVERLAY_MAX_CHANNELS][OVERLAY_HANDLE_ARRAY_SIZE];
    uint8_t reserved[4]; /* zero; byte 0 is set to 1 by the set-up that removes
                            the table, just before it unlinks it */
    overlay_table_slot slots[OVERLAY_MAX_HANDLES];
    union {
        pthread_mutex_t mutex;
        uint8_t bytes[48];
    } lock;
} overlay_table;

/** A stream table, shared-memory object "/ovl_strm_%d". */
typedef struct overlay_stream_table {
    uint32_t populated;
    uint32_t stream_version;
    int8_t handles[OVERLAY_HANDLE_ARRAY_SIZE];
} overlay_stream_table;

/** @} */

/* ------------------------------------------------------------------------ */
/* Capabilities                                                             */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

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

/** @} */

/* ------------------------------------------------------------------------ */
/* Driver-side records                                                      */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/** An overlay's buffer described for other users of it. */
typedef struct overlay_drm_info {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t fourcc;
    uint64_t modifier; /* always 0 */
} overlay_drm_info;

/** What one get-buffer request reports about the main buffer.
 *  @ingroup driver */
typedef struct overlay_buffer_result {
    uint64_t offset;
    int32_t fd;
    uint32_t size;
} overlay_buffer_result;

/** Element of the arrays of overlay_palette_set_color / overlay_palette_get_default. */
typedef struct overlay_palette_entry {
    uint8_t color[4]; /* alpha, red, green, blue */
    uint32_t bank;
    uint32_t index; /* 0..15 */
} overlay_palette_entry;

/** The library's view of an encode request of the video encoder.
 *  @ingroup encoder */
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

/**
 * Per-stream state of the video encoder, made by overlay_stream_context_create.
 * A context belongs to one encoder thread: it has no lock of its own, and
 * every call that takes it (overlay_render_text_ext included) must come from
 * that thread in turn.  The caller reads local_overlays (through
 * overlay_stream_context_get_overlay_info) and names its slots 0..7.
 * @ingroup encoder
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

/** What overlay_stream_context_get_overlay_info reports about a local slot.
 *  @ingroup encoder */
typedef struct overlay_info {
    uint32_t type;                /* overlay type of the slot, 0 when it holds none */
    overlay_text_desc *text_desc; /* the copy's description (a text description for
                                     texts); null when type is 0 */
} overlay_info;

/** A stream's state for one modifiable text: the kernel overlay that shows it.
 *  @ingroup encoder */
typedef struct o_modifiable_text_context {
    int32_t fd;         /* device descriptor of the stream context that made it */
    int32_t overlay_id; /* kernel overlay showing the text, 0 while none exists */
    uint32_t last_area; /* width times height of the shape last drawn */
    char *last_text;    /* 512 bytes: the expansion last compared */
    struct glyphcast_context *render_context;
    overlay_position last_position; /* last position given to the driver */
    uint32_t history_index;         /* next element of position_history to replay */
} o_modifiable_text_context;

/** @} */

/* ------------------------------------------------------------------------ */
/* Overlay registry                                                         */
/* ------------------------------------------------------------------------ */

/** @addtogroup registry
 *  @{ */

/**
 * @brief Removes every "/dev/shm/ovl_*" object and creates a fresh, zeroed
 *        main table "/ovl_table" (mode 0666) with its robust lock.
 * @return 0, or -1 (logged) when the table cannot be created.  overlay_init()
 *         calls it; one process does, before any other call.
 */
ZANTHE_API int overlay_table_init(void);
/** @brief Removes the main table and every stream table.
 *  @return the result of _remove_all_tables(). */
ZANTHE_API int overlay_table_deinit(void);
/** @brief Unlinks every "/dev/shm/ovl_*" shared-memory object.
 *  @return 0, or -1 (logged) when the search for them fails.
 *  @ingroup internal */
ZANTHE_API int _remove_all_tables(void);
/** @brief Whether the main table exists and can be opened read-write.
 *  @return 1 or 0.  Does not log.
 *  @ingroup client_api */
ZANTHE_API int overlay_table_exists(void);
/**
 * @brief Maps the whole main table read-write and shared.
 * @return the table, or MAP_FAILED ((void *)-1, never null) when there is no
 *         table or it is shorter than the table.  A missing table fails
 *         quietly; one that exists but cannot be opened logs a warning, one
 *         that cannot be mapped (or is too short) an error.  Unmap with
 *         overlay_table_unmap().  Table mappings are guarded: a table
 *         another process cuts short costs the mapping its contents, not the
 *         process its life (the library's SIGBUS handler, installed at the
 *         first mapping, passes every other SIGBUS to the one it replaced).
 */
ZANTHE_API overlay_table *overlay_table_map(void);
/** @brief Unmaps a table mapped with overlay_table_map().
 *  @return munmap()'s result (0 or -1); MAP_FAILED and null are refused. */
ZANTHE_API int overlay_table_unmap(overlay_table *table);
/**
 * @brief Takes the table's process-shared lock, guarding the main table and
 *        every stream table.  A lock left by a dead process is recovered:
 *        one repair pass makes the handle arrays and stream reference counts
 *        consistent again and raises table_version (a warning is logged when
 *        it changed something).
 * @return 0 when the caller holds it, else the threads library's error number.
 *         Never take it twice in one thread; unlock with overlay_table_unlock().
 */
ZANTHE_API int overlay_table_lock(overlay_table *table);
/** @brief Takes the table lock if it is free.
 *  @return 0 when taken; EOWNERDEAD when taken over from a dead process (the
 *          lock is then held, already consistent and the table repaired as by
 *          overlay_table_lock(): unlock it as usual); else the threads
 *          library's try-lock result (e.g. EBUSY). */
ZANTHE_API int overlay_table_try_lock(overlay_table *table);
/** @brief Releases the table lock.
 *  @return the threads library's unlock result (0). */
ZANTHE_API int overlay_table_unlock(overlay_table *table);

/**
 * @brief Registers a new entry in the lowest free slot (lock held by the caller).
 * @param table  a mapped table.
 * @param entry  the entry to copy in whole (read).
 * @return the new handle 1..100; OVERLAY_ERR_INVALID_ARG for a type outside
 *         1..6, OVERLAY_ERR_BAD_CHANNEL for a channel above 15,
 *         OVERLAY_ERR_NO_HANDLES when all 100 slots are in use.  Raises
 *         table_version.
 */
ZANTHE_API int overlay_table_create_overlay(overlay_table *table, const overlay_entry *entry);
/**
 * @brief Frees a handle's slot and takes it out of every handle array (lock held).
 * @return 0; OVERLAY_ERR_INVALID_ARG for a null table; OVERLAY_ERR_BAD_HANDLE
 *         for a handle outside 1..100.
 */
ZANTHE_API int overlay_table_destroy_overlay(overlay_table *table, int32_t handle);
/** @brief The slot of a handle, in the mapped table (the slot may be free).
 *  @return its address, or null for a handle outside 1..100. */
ZANTHE_API overlay_table_slot *overlay_table_get_entry(overlay_table *table, int32_t handle);
/**
 * @brief Copies a handle's entry out whole (lock held by the caller).
 * @param out receives the 19,320-byte entry.
 * @return 0; OVERLAY_ERR_BAD_HANDLE for a handle outside 1..100 or a free slot.
 */
ZANTHE_API int overlay_table_peek(overlay_table *table, int32_t handle, overlay_entry *out);
/**
 * @brief Replaces a handle's entry (lock held by the caller).
 * @param entry     the new entry (read).
 * @param previous  receives the entry replaced.
 * @param in_place  1: store only, without touching the handle arrays or
 *                  table_version; other values: the handle arrays follow the
 *                  new visibility, channel and stream, and table_version
 *                  changes.
 * @return 0; OVERLAY_ERR_BAD_HANDLE (handle not in use), OVERLAY_ERR_BAD_CHANNEL,
 *         OVERLAY_ERR_NO_STREAM (no stream table for the entry's stream),
 *         -1 (logged) when the stream table exists but this process cannot
 *         open it for writing, or OVERLAY_ERR_NO_ROOM (its handle array is
 *         full within its slot budget).
 */
ZANTHE_API int overlay_table_update_overlay(overlay_table *table, int32_t handle,
                                            const overlay_entry *entry, overlay_entry *previous,
                                            uint32_t in_place);
/** @brief The lowest in-use handle whose entry names a driver overlay.
 *  @return the handle, or OVERLAY_ERR_BAD_HANDLE when none does. */
ZANTHE_API int overlay_table_find_handle_by_kernel_id(overlay_table *table, int32_t kernel_id);
/** @brief Diagnostic hook; does nothing.
 *  @ingroup internal */
ZANTHE_API void overlay_print_table_entry(const overlay_entry *entry);

/** @brief Creates stream table "/ovl_strm_<stream>", with no overlays.
 *  @return 0, or -1 when it exists already or cannot be made (logged, but
 *          for a failed mapping of the new table). */
ZANTHE_API int overlay_table_create_stream(int32_t stream);
/** @brief Removes a stream table.
 *  @return 0; OVERLAY_ERR_NO_STREAM when it does not exist; -1 on other failures. */
ZANTHE_API int overlay_table_remove_stream(int32_t stream);
/** @brief Maps a stream table's 16 bytes read-write and shared.
 *  @return the table, or MAP_FAILED when it does not exist or is too short. */
ZANTHE_API overlay_stream_table *overlay_table_map_stream(int32_t stream);
/** @brief Unmaps a stream table.  @return munmap()'s result. */
ZANTHE_API int overlay_table_unmap_stream(overlay_stream_table *stream_table);
/** @brief Unmaps a stream table (internal).  @return munmap()'s result.
 *  @ingroup internal */
ZANTHE_API int _unmap_stream_table(overlay_stream_table *stream_table);
/** @brief Maps a stream table by its shared-memory name (internal).
 *  @return as overlay_table_map_stream().
 *  @ingroup internal */
ZANTHE_API overlay_stream_table *_map_stream_table_by_name(const char *name);
/**
 * @brief Reads a stream table's stream_version.
 * @return 0 and *version; OVERLAY_ERR_NO_STREAM when the stream table does not
 *         exist; -1 on other failures.
 */
ZANTHE_API int overlay_table_get_stream_table_version(int32_t stream, uint32_t *version);
/**
 * @brief Inserts a slot index into an 8-place handle array in priority order
 *        (internal; lock held).
 * @param budget slots the array may use (images may cost more than one).
 * @return 0; OVERLAY_ERR_INVALID_ARG for a negative index; OVERLAY_ERR_NO_ROOM
 *         when it does not fit.
 * @ingroup internal
 */
ZANTHE_API int _add_handle_to_array(overlay_table *table, int8_t slot_index, int8_t *array,
                                    int32_t budget);
/** @brief Removes a slot index from a handle array of `count` places (internal).
 *  @return 0; OVERLAY_ERR_BAD_HANDLE when count is below 1 or the index is absent.
 *  @ingroup internal */
ZANTHE_API int _remove_handle_from_array(overlay_table *table, int8_t slot_index, int8_t *array,
                                         int32_t places);
/** @brief Removes a slot index from every stream table (internal; lock held).
 *  @ingroup internal */
ZANTHE_API void _remove_handle_from_streams(overlay_table *table, int8_t slot_index);
/** @brief Whether a slot's overlay passes a type filter (OVERLAY_FILTER_* bits).
 *  @return 1 or 0 (internal).
 *  @ingroup internal */
ZANTHE_API int _overlay_entry_ok(const overlay_table_slot *slot, uint32_t filter);
/** @brief Sorts an 8-place handle array by priority, highest first (internal).
 *  @ingroup internal */
ZANTHE_API void _sort_handle_array(overlay_table *table, int8_t *array);
/**
 * @brief The overlays one stream shows, for the encoder (lock held).
 * @param stream_table the stream's table, or null.
 * @param slots_out   receives up to 8 slots, highest priority first.
 * @param handles_out receives their handles; empty places get OVERLAY_ERR_BAD_HANDLE.
 * @param channel  0..15; @param stream not used; @param filter OVERLAY_FILTER_* bits.
 * @return 0.
 */
ZANTHE_API int overlay_table_get_entries(overlay_table *table, overlay_stream_table *stream_table,
                                         overlay_table_slot *slots_out, int32_t *handles_out,
                                         int32_t channel, int32_t stream, uint32_t filter);

/** @} */

/* ------------------------------------------------------------------------ */
/* Capabilities                                                             */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/** @brief Fills a capability record: built-in defaults, then the font limits
 *         of the settings file (overlay_config_get_parsed_caps()). */
ZANTHE_API void oc_get_overlay_caps(overlay_caps *caps);
/** @brief Writes the built-in defaults into every field.  @return caps. */
ZANTHE_API overlay_caps *o_get_overlay_default_caps(overlay_caps *caps);
/**
 * @brief Copies max_font_size and min_font_size of the settings file
 *        "/usr/share/veyrad/settings.json" (read once per process, chosen by
 *        the hardware id) into caps; no other field is touched.
 * @ingroup internal
 */
ZANTHE_API void overlay_config_get_parsed_caps(overlay_caps *caps);
/** @brief Whether a file exists and is not empty.
 *  @ingroup internal */
ZANTHE_API bool is_file_parsable(const char *path);
/** @brief Reads the "caps" object for hardware id `hwid` from a settings file.
 *  @return true when one was found and read (failures are logged).
 *  @ingroup internal */
ZANTHE_API bool parse_json(const char *path, overlay_caps *settings, const char *hwid);
/** @brief Loads a JSON document (internal step of parse_json()); the caller
 *         releases *document with json_decref().
 *  @ingroup internal */
ZANTHE_API bool _load_json_file(const char *path, struct json_t **document);
/** @brief Reads a "caps" object into a record (internal step of parse_json()).
 *  @ingroup internal */
ZANTHE_API bool _read_caps_object(struct json_t *value, overlay_caps *settings);

/** @} */

/* ------------------------------------------------------------------------ */
/* Camera driver layer: channels                                            */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/** Device descriptors of this process by slot (-1: not open); slot 0 is
 *  "/dev/camquad", slot n "/dev/cam<n-1>". */
ZANTHE_API_DATA extern int32_t fds[OVERLAY_MAX_CHANNELS];
/** Input flags by channel (bit 0: a camera input with a device node of its own). */
ZANTHE_API_DATA extern uint8_t channel_is_input[OVERLAY_MAX_CHANNELS];

/** @brief Takes the 16 per-channel input flags (null changes nothing).  @return 0. */
ZANTHE_API int oc_overlay_init(const uint8_t *input_flags);
/** @brief Closes this process's device descriptors; the flags stay.  @return 0. */
ZANTHE_API int oc_overlay_deinit(void);
/** @brief A channel's device descriptor, opened on first use (thread-safe).
 *  @return the descriptor, or -1 when the node cannot be opened. */
ZANTHE_API int oc_get_fd(int32_t channel);
/** @brief Opens the device node of a slot read-write.  @return the descriptor or -1. */
ZANTHE_API int o_open_fd(int32_t slot);
/** @brief Closes a descriptor.  @return close()'s result. */
ZANTHE_API int o_close_fd(int fd);
/** @brief The largest picture of a device, 0 x 0 when the driver cannot tell.
 *  @return 0 (a failed request is logged). */
ZANTHE_API int o_get_max_resolution(int fd, uint32_t *width, uint32_t *height);
/** @brief o_get_max_resolution() on a channel's descriptor.  @return 0. */
ZANTHE_API int oc_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height);
/** @brief "GLES 2.0" when the GPU node "/dev/galcore" exists, else "". */
ZANTHE_API const char *o_get_supported_gl_versions(void);
/** @brief o_get_supported_gl_versions(). */
ZANTHE_API const char *oc_get_supported_gl_versions(void);
/** @brief Diagnostic hook; does nothing.
 *  @ingroup internal */
ZANTHE_API void oc_print_overlay(const char *text);
/** @brief Diagnostic hook; does nothing.
 *  @ingroup internal */
ZANTHE_API void oc_print_overlay_color(uint32_t color);

/** @} */

/* ------------------------------------------------------------------------ */
/* Camera driver layer: kernel overlays                                     */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/**
 * @brief Driver position of an overlay: x and y (pixels, or units of 1/16384 of
 *        the picture with coord_type 2) and the anchor offsets in pixels.
 * @return 0, or OVERLAY_ERR_INVALID_ARG for a negative, non-finite or
 *         out-of-range position.
 */
ZANTHE_API int calculate_overlay_position(const overlay_position *position, int32_t width,
                                          int32_t height, uint16_t *x, uint16_t *y,
                                          uint16_t *anchor_x, uint16_t *anchor_y);
/**
 * @brief Makes the driver overlay of an entry and writes its kernel_id,
 *        buffer_width, buffer_height and desc.buffer_size (for raw overlays
 *        also width and height) into it.
 * @param fd the channel's descriptor (oc_get_fd()).
 * @return 0; a negative code on failure (logged, but for a null entry:
 *         OVERLAY_ERR_INVALID_ARG; errno tells EBUSY apart).  With no device
 *         open (fd below 0): -1, logged "No camera device to create the
 *         overlay on".
 */
ZANTHE_API int oc_overlay_create(overlay_entry *entry, int fd);
/** @brief The creation request of oc_overlay_create().
 *  @return 0 or a negative code (logged). */
ZANTHE_API int o_create_overlay(int fd, overlay_entry *entry, uint32_t *buffer_width,
                                uint32_t *buffer_height, uint32_t *buffer_size,
                                uint32_t *kernel_id);
/** @brief Destroys the driver overlay an entry names (only kernel_id is read)
 *         and closes its exported descriptors.
 *  @return 0; -1 (logged) when the driver refuses; OVERLAY_ERR_INVALID_ARG for null. */
ZANTHE_API int oc_overlay_destroy(const overlay_entry *entry, int fd);
/** @brief Destroys a driver overlay.  @return 0 or -1 (logged). */
ZANTHE_API int o_destroy_overlay(int fd, uint32_t kernel_id);
/** @brief Asks the driver for an overlay by tag.  @return the request's result. */
ZANTHE_API int o_get_overlay_by_tag(int fd, uint32_t tag);
/** @brief An entry's buffer as a DRM description: width, height, pitch in
 *         bytes, fourcc, modifier 0. */
ZANTHE_API overlay_drm_info oc_overlay_to_drm_info(const overlay_entry *entry);
/** @brief Platform hook of oc_overlay_to_drm_info(): NV12 gets pitch = width
 *         and fourcc "NV12". */
ZANTHE_API void o_platform_adjust_ovl_drm_info(const overlay_entry *entry,
                                               overlay_drm_info *record);

/** @} */

/* ------------------------------------------------------------------------ */
/* Camera driver layer: buffers (timestamps are 16 bytes: two 64-bit words) */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/**
 * @brief The get-buffer request: a free buffer of a driver overlay.
 * @return 0 and *result; OVERLAY_ERR_BUSY when no buffer is free; -1 (logged)
 *         on failure or a reply outside the driver contract.
 */
ZANTHE_API int get_overlay_buffer(int fd, uint32_t kernel_id, uint32_t mode, uint8_t export_fds,
                                  uint64_t *timestamp, overlay_buffer_result *result);
/** @brief A free buffer with its timestamp.
 *  @return the buffer handle (its offset, not negative), OVERLAY_ERR_BUSY or -1. */
ZANTHE_API int o_get_overlay_buffer_timestamp(int fd, uint32_t kernel_id, uint8_t export_fds,
                                              int32_t *fd_out, uint64_t *timestamp);
/** @brief A free buffer.  @return the buffer handle, OVERLAY_ERR_BUSY or -1. */
ZANTHE_API int o_get_overlay_buffer(int fd, uint32_t kernel_id, uint8_t export_fds,
                                    int32_t *fd_out);
/**
 * @brief A free buffer mapped into this process (expected_size bytes).
 * @return its address (unmap it yourself), null when no buffer is free, or
 *         MAP_FAILED on failure (logged).
 */
ZANTHE_API void *o_get_overlay_buffer_internal(int fd, uint32_t kernel_id, uint32_t expected_size,
                                               uint32_t *offset_out);
/** @brief The submit request: shows a buffer got before.  @return 0 or -1 (logged). */
ZANTHE_API int submit_overlay_buffer(int fd, uint32_t kernel_id, uint32_t handle, uint8_t flag,
                                     uint8_t export_fds, const uint64_t *timestamp);
/** @brief Submits a buffer (with a timestamp, may be null); secondary
 *         sub-buffers receive the main buffer's bytes.  @return 0 or -1. */
ZANTHE_API int o_submit_overlay_buffer_timestamp(int fd, const overlay_entry *entry,
                                                 uint32_t handle, uint32_t ignored,
                                                 uint8_t export_fds, const uint64_t *timestamp);
/** @brief Submits a buffer.  @return 0 or -1. */
ZANTHE_API int o_submit_overlay_buffer(int fd, const overlay_entry *entry, uint32_t handle,
                                       uint32_t ignored, uint8_t export_fds);
/** @brief Unmaps a buffer mapped by o_get_overlay_buffer_internal() and
 *         submits it.  @return 0 or -1. */
ZANTHE_API int o_submit_overlay_buffer_internal(int fd, const overlay_entry *entry, uint32_t handle,
                                                void *address);
/** @brief o_get_overlay_buffer(_timestamp)() for an entry.  @return as that. */
ZANTHE_API int oc_get_overlay_buffer(const overlay_entry *entry, uint8_t export_fds,
                                     int32_t *fd_out, uint64_t *timestamp);
/** @brief o_submit_overlay_buffer(_timestamp)() for an entry.  @return as that. */
ZANTHE_API int oc_submit_overlay_buffer(const overlay_entry *entry, uint32_t handle,
                                        uint32_t ignored, uint8_t export_fds,
                                        const uint64_t *timestamp);
/** @brief o_get_overlay_buffer_internal() for an entry.  @return as that. */
ZANTHE_API void *oc_get_overlay_buffer_internal(const overlay_entry *entry, uint32_t *offset_out,
                                                int fd);
/** @brief o_submit_overlay_buffer_internal() for an entry.  @return as that. */
ZANTHE_API int oc_submit_overlay_buffer_internal(const overlay_entry *entry, void *address,
                                                 uint32_t handle, uint32_t ignored, int fd);

/** @} */

/* ------------------------------------------------------------------------ */
/* Camera driver layer: placement, source visibility, visible maps          */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/** @brief Moves a driver overlay (see calculate_overlay_position()).
 *  @return 0; OVERLAY_ERR_INVALID_ARG for a bad position; -1 (logged). */
ZANTHE_API int o_set_overlay_position(int fd, uint32_t kernel_id, const overlay_position *position,
                                      int32_t width, int32_t height);
/** @brief Moves an entry's driver overlay to its desc.position.  @return as
 *         o_set_overlay_position(). */
ZANTHE_API int oc_set_overlay_position(const overlay_entry *entry, int fd);
/** @brief Timestamped move: not supported here; logs a warning.
 *  @return OVERLAY_ERR_NOT_SUPPORTED. */
ZANTHE_API int o_set_overlay_position_ts(int fd, uint32_t kernel_id,
                                         const overlay_position *position, int32_t width,
                                         int32_t height, uint64_t timestamp0, uint64_t timestamp1);
/** @brief o_set_overlay_position_ts() for an entry.  @return OVERLAY_ERR_NOT_SUPPORTED. */
ZANTHE_API int oc_set_overlay_position_ts(const overlay_entry *entry, int fd, uint64_t timestamp0,
                                          uint64_t timestamp1);
/** @brief Shows a driver overlay in its channel's source picture.  @return 0 or -1 (logged). */
ZANTHE_API int o_add_source_overlay(int fd, uint32_t kernel_id);
/** @brief Takes a driver overlay out of the source picture.  @return 0 or -1 (logged). */
ZANTHE_API int o_remove_source_overlay(int fd, uint32_t kernel_id);
/** @brief o_add_source_overlay() for an entry.  @return as that. */
ZANTHE_API int oc_add_source_overlay(const overlay_entry *entry);
/** @brief o_remove_source_overlay() for an entry.  @return as that. */
ZANTHE_API int oc_remove_source_overlay(const overlay_entry *entry);
/** @brief Puts up to 8 kernel ids on a stream's visible map.  @return 0 or -1 (logged). */
ZANTHE_API int o_encode_set_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids,
                                        uint32_t count);
/** @brief Takes kernel ids off a stream's visible map.  @return 0 or -1 (logged). */
ZANTHE_API int o_encode_rm_visible_map(int fd, uint32_t stream, const uint32_t *kernel_ids,
                                       uint32_t count);
/** @brief The overlay_version word of an encode request. */
ZANTHE_API uint32_t o_encode_get_version(const overlay_encode_request *request);
/** @brief Stores the overlay_version word of an encode request. */
ZANTHE_API void o_encode_set_version(overlay_encode_request *request, uint32_t version);
/** @brief Overlay id slot of an encode request (nothing stored on this platform).
 *  @return 0, or OVERLAY_ERR_INVALID_ARG for a slot above 7. */
ZANTHE_API int o_encode_set_overlay_id(overlay_encode_request *request, int32_t slot,
                                       uint32_t kernel_id);
/** @brief Overlay id slot of an encode request.  @return -1 on this platform. */
ZANTHE_API int o_encode_get_overlay_id(const overlay_encode_request *request, int32_t slot);
/** @brief Forced refresh: no request on this platform.  @return 0. */
ZANTHE_API int o_force_refresh_overlays(int fd);
/** @brief o_force_refresh_overlays() on a channel's descriptor.  @return 0. */
ZANTHE_API int oc_force_refresh_overlays_for_channel(uint32_t channel);

/** @} */

/* ------------------------------------------------------------------------ */
/* Colour palette                                                           */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/** The default 16-entry palette, ARGB words (alpha in bits 24..31). */
ZANTHE_API_DATA extern const uint32_t static_palette[16];

/** @brief Palette index of a text colour index (OVERLAY_COLOR_*).
 *  @return 0..15, or -1 after logging "Not a valid overlay color" for an index above 6. */
ZANTHE_API int palette_get_color_index(uint32_t color_index);
/** @brief ARGB of a default palette entry 0..15.
 *  @return the colour, or 0xffffffff after logging "Not a valid index". */
ZANTHE_API uint32_t palette_get_color(int32_t palette_index);
/** @brief Points *table at static_palette (and *first_index at 0 when not null).
 *  @return 16. */
ZANTHE_API int palette_get_default_argb(const uint32_t **table, int32_t *first_index);
/** @brief Whether the driver has several palettes.
 *  @return 0: one palette on this platform. */
ZANTHE_API int palette_has_multi_palette_support(void);
/** @brief Fills the colour and alpha bytes (2..4, 6..13) of a 14-byte palette
 *         request from an ARGB word.  @return the 64-bit conversion result. */
ZANTHE_API uint64_t argb2aycbcr_palette(void *record, uint32_t argb);
/** @brief Writes one palette entry (index 0..15, always bank 1) into the driver.
 *  @return 0 or -1 (logged). */
ZANTHE_API int palette_set_color_argb(int fd, uint32_t argb, uint8_t index, uint32_t bank);
/** @brief Writes palette entries (indexes above 15 skipped); `fd` is not used.
 *  @return 0 when every entry written succeeded, else -1. */
ZANTHE_API int o_set_overlay_palette(int fd, const overlay_palette_entry *entries, uint32_t count);
/** @brief o_set_overlay_palette().  @return as that. */
ZANTHE_API int oc_set_overlay_palette(int fd, const overlay_palette_entry *entries, uint32_t count);
/** @brief palette_has_multi_palette_support(). */
ZANTHE_API int oc_has_multi_palette_support(void);
/**
 * @brief Changes colours of the driver's palette, and so what the colour
 *        indexes of texts show.
 * @param fd      not used (every channel shares the palette).
 * @param entries `count` entries: colour (bytes A, R, G, B), bank (not used:
 *                bank 1 is written), palette index 0..15 (others skipped).
 * @return 0 when every entry was written, else -1 (logged).
 * @ingroup client_api
 */
ZANTHE_API int overlay_palette_set_color(int fd, const overlay_palette_entry *entries,
                                         uint32_t count);
/**
 * @brief The default palette as public entries.
 * @param entries receives a heap array the caller releases with free().
 * @param count   receives the number of entries (16).
 * @return 0, or -1 for null arguments or no memory.
 * @ingroup client_api
 */
ZANTHE_API int overlay_palette_get_default(overlay_palette_entry **entries, uint32_t *count);
/** @brief Whether the driver has several palettes.
 *  @return 0: one palette on this platform.
 *  @ingroup client_api */
ZANTHE_API int overlay_has_multi_palette_support(void);

/** @} */

/* ------------------------------------------------------------------------ */
/* Public overlay API: lifecycle                                            */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/**
 * @brief Sets the library up: takes the input flags and creates a fresh main
 *        table, removing any tables left from before.  Called once, by one
 *        process, before any other call.
 * @param input_flags 16 bytes, one a channel (bit 0: a camera input with a
 *        device node of its own), or null for none.
 * @return 0, or -1 when the table cannot be created (logged).
 *
 * The tables left from before go, not the driver overlays of their
 * overlays: at boot the driver holds none.  A set-up process that runs
 * again calls overlay_destroy_all() first (see overlay_deinit()).  Running
 * stream contexts follow the new tables at their next frame.
 */
ZANTHE_API int overlay_init(const uint8_t *input_flags);
/**
 * @brief Removes every table and closes this process's device descriptors.
 * @return 0, or the first failure.
 *
 * Only the tables go: the driver overlays of the raw and source overlays
 * still in them stay in the driver, shown where they were, with nothing
 * naming them any more.  The set-up process's tear-down is therefore
 * overlay_destroy_all(), then overlay_deinit() (zanthectl deinit does this);
 * a stream context answers -1 per frame until a table is made again.
 */
ZANTHE_API int overlay_deinit(void);
/**
 * @brief Destroys every overlay of the main table, entry first and then its
 *        driver overlay, as overlay_destroy() does for each handle in use:
 *        the set-up process's step before overlay_deinit() or a second
 *        overlay_init().
 * @return the number of overlays destroyed, or -1 when there is no table.
 */
ZANTHE_API int overlay_destroy_all(void);
/**
 * @brief Creates a raw overlay, hidden, with a driver overlay of its own.
 * @param desc  width and height in pixels, format (OVERLAY_FORMAT_*),
 *              buffer_count, priority (higher is drawn above), position
 *              (pixels, or fractions 0..1 with coord_type 2; anchors are
 *              fractions of the overlay's size).  Written back on success:
 *              the driver's width, height and buffer_size (bytes of one
 *              buffer, what to mmap), and user_buffer 1.
 * @param channel   0..15.
 * @param stream    stream number, or -1 for every stream of the channel.
 * @param on_source 1: shown in the channel's source picture (every stream);
 *                  0: only in its stream(s).
 * @return the handle 1..100; OVERLAY_ERR_INVALID_ARG for a null desc;
 *         OVERLAY_ERR_BAD_CHANNEL for a channel above 15 (no driver overlay is
 *         left); OVERLAY_ERR_NO_HANDLES when 100 overlays exist; -1 when there
 *         is no table or the driver refuses.  A busy driver is retried for
 *         about 3 s.  Logged: no table ("Could not map table"), the driver's
 *         refusals, a format or position the driver cannot take; not
 *         logged: a null desc, OVERLAY_ERR_BAD_CHANNEL, OVERLAY_ERR_NO_HANDLES.
 */
ZANTHE_API int overlay_create(overlay_desc *desc, uint32_t channel, int32_t stream,
                              uint32_t on_source);
/**
 * @brief Moves a raw overlay, or gives it a new size, format or buffer count.
 * @param desc the new description (read; only its user_buffer is set to 1).
 *        With the same width, height, format and buffer_count only the
 *        position changes (the stored description stays as it was).
 *        Otherwise a new driver overlay with new buffers replaces the old
 *        one; desc is not written back: read the new buffer size from the
 *        stored entry (overlay_table_peek(): entry.desc.buffer_size) and the
 *        rows from overlay_get_drm_info().
 * @return 0; the move's result (OVERLAY_ERR_INVALID_ARG for a bad position,
 *         -1 from the driver, logged); OVERLAY_ERR_INVALID_ARG for a null desc;
 *         OVERLAY_ERR_BAD_HANDLE for a handle not in use (also when destroyed
 *         meanwhile); -1 when there is no table or the driver refuses; a
 *         store's OVERLAY_ERR_NO_STREAM or OVERLAY_ERR_NO_ROOM.  A failed
 *         re-allocation leaves the old overlay as it was.
 */
ZANTHE_API int overlay_update(int32_t handle, overlay_desc *desc);
/**
 * @brief Shows or hides an overlay.
 * @param visible  non-zero shows.
 * @param in_place 1: only the entry changes (no handle arrays, no version
 *                 change; the encoder sees it for modifiable texts only);
 *                 0: the normal way.
 * @return 0 (also when nothing changes); OVERLAY_ERR_BAD_HANDLE; -1 when there
 *         is no table or (logged) its stream table cannot be opened for
 *         writing; OVERLAY_ERR_NO_STREAM when the overlay's stream was not
 *         added; OVERLAY_ERR_NO_ROOM when its channel or stream already shows
 *         8 slots' worth.
 */
ZANTHE_API int overlay_set_visibility(int32_t handle, int32_t visible, uint32_t in_place);
/**
 * @brief Destroys an overlay of any kind: its entry first, then its driver overlay.
 * @return 0; OVERLAY_ERR_BAD_HANDLE; -1 when there is no table (not logged)
 *         or the driver refuses to destroy the driver overlay (logged by the
 *         driver layer; the entry has left the table then).
 */
ZANTHE_API int overlay_destroy(int32_t handle);
/** @brief Adds stream `stream`: stream overlays can then be shown in it.
 *  @return 0, or -1 when its table exists already or cannot be made (logged,
 *          but for a failed mapping of the new table). */
ZANTHE_API int overlay_add_stream(int32_t stream);
/** @brief Removes a stream's table.  @param unused not read.
 *  @return 0; OVERLAY_ERR_NO_STREAM; -1. */
ZANTHE_API int overlay_clear_stream(uint32_t unused, int32_t stream);
/**
 * @brief Describes an overlay's buffer: width and height in pixels, pitch in
 *        bytes (rows of a mapped buffer), DRM fourcc, modifier 0.
 * @param info receives the record.
 * @return 0, or -1 for a null info, a handle not in use or no table.
 */
ZANTHE_API int overlay_get_drm_info(int32_t handle, overlay_drm_info *info);
/** @brief A channel's device descriptor: mmap buffers from it (offset = buffer
 *         handle).  Owned by the library; do not close it.
 *  @return the descriptor, or -1. */
ZANTHE_API int overlay_get_channel_fd(uint32_t channel);
/** @brief Fills *caps with the platform's limits (font sizes from the settings file). */
ZANTHE_API void overlay_get_caps(overlay_caps *caps);
/** @brief The channel's largest picture, 0 x 0 when the driver cannot tell.
 *  Null outputs are refused with the message "Must provide valid pointers as input". */
ZANTHE_API void overlay_get_max_resolution(uint32_t channel, uint32_t *width, uint32_t *height);
/** @brief "GLES 2.0" when the GPU is present, else ""; static. */
ZANTHE_API const char *overlay_get_supported_gl_versions(void);
/** @brief Whether a new description needs a new driver overlay (width, height,
 *         format or buffer_count differ).  @return 1 or 0 (internal).
 *  @ingroup internal */
ZANTHE_API int _need_to_re_allocate(const overlay_desc *new_desc, const overlay_desc *stored);

/** @} */

/* ------------------------------------------------------------------------ */
/* Public overlay API: buffer access                                        */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/**
 * @brief A free buffer of a raw overlay, with its timestamp.
 * @param buffer_handle receives the buffer's handle (its mmap offset); may be null.
 * @param export_fds    bit 0: have the driver export the buffer; *fd_out then
 *                      receives a descriptor (closed by the library when the
 *                      overlay is destroyed) to mmap at offset 0.
 * @param timestamp     receives 16 bytes; may be null (then busy buffers are
 *                      waited for, up to 20 tries 5 ms apart).
 * @return 0; OVERLAY_ERR_BUSY when no buffer is free; -1 for a handle not in
 *         use, no table or a driver failure (logged by the driver layer).
 */
ZANTHE_API int overlay_get_buffer_handle_timestamp(int32_t handle, uint32_t *buffer_handle,
                                                   uint8_t export_fds, uint32_t *fd_out,
                                                   uint64_t *timestamp);
/**
 * @brief A free buffer of a raw overlay to draw into: mmap
 *        desc.buffer_size bytes of overlay_get_channel_fd(channel) at offset
 *        *buffer_handle, fill rows overlay_get_drm_info() pitch apart, unmap,
 *        then overlay_submit_buffer().
 * @return 0; OVERLAY_ERR_BUSY after about 100 ms without a free buffer (retry
 *         later); -1 for a handle not in use, no table or a driver failure.
 */
ZANTHE_API int overlay_get_buffer_handle(int32_t handle, uint32_t *buffer_handle,
                                         uint8_t export_fds, uint32_t *fd_out);
/** @brief Hands a drawn buffer to the driver, which shows it from then on.
 *  @param unused not read; @param timestamp 16 bytes, may be null.
 *  @return 0, or -1 (handle not in use, a buffer not got by this process). */
ZANTHE_API int overlay_submit_buffer_timestamp(int32_t handle, uint32_t buffer_handle,
                                               uint32_t unused, uint8_t export_fds,
                                               const uint64_t *timestamp);
/** @brief Hands a drawn buffer to the driver (see overlay_get_buffer_handle()).
 *  @return 0, or -1. */
ZANTHE_API int overlay_submit_buffer(int32_t handle, uint32_t buffer_handle, uint32_t unused,
                                     uint8_t export_fds);
/**
 * @brief A free buffer mapped into the caller (desc.buffer_size bytes).
 * @param offset_out receives the buffer's handle for overlay_submit_buffer().
 * @return the address (the caller unmaps it), null when no buffer is free, or
 *         MAP_FAILED on failure.
 */
ZANTHE_API void *overlay_get_buffer_test(int32_t handle, uint32_t *offset_out);

/** @} */

/* ------------------------------------------------------------------------ */
/* Text rendering helpers                                                   */
/* ------------------------------------------------------------------------ */

/** @addtogroup driver
 *  @{ */

/** @brief Render format code of an overlay format (0 ARGB32, 1 8-bit, 2 4-bit indexes).
 *  @return the code, or 3 for formats that have none. */
ZANTHE_API int oc_convert_to_glyphcast_format(uint32_t format);
/** @brief What to hand the renderer for a colour index: its ARGB for 32-bit
 *         contexts, its palette index otherwise (0 and a message for bad ones). */
ZANTHE_API uint32_t oc_convert_to_glyphcast_color(struct glyphcast_context *context,
                                                  uint32_t color);
/** @brief Draws a shape into a mapped overlay buffer with the colours of a
 *         text description (the fourth and fifth arguments are not read).
 *  @return 0 or -1. */
ZANTHE_API int oc_render_text(void *buffer, const overlay_text_desc *text_desc,
                              struct glyphcast_context *context,
                              const overlay_stream_context *stream_context, const char *text,
                              struct glyphcast_shape *shape);
/** @brief Fills 32 render elements from a canvas's items.  @return elements. */
ZANTHE_API struct glyphcast_element *oc_convert_to_glyphcast_composed_text(
    struct glyphcast_element *elements, const overlay_composed_text *items,
    const uint8_t *item_used, const uint8_t *item_visible);
/** @brief Draws a canvas's visible items into its driver overlay.
 *  @return 0, or a negative code (logged, but for a null entry). */
ZANTHE_API int oc_render_composed_text(const overlay_entry *entry,
                                       const overlay_stream_context *stream_context);

/** @} */

/* ------------------------------------------------------------------------ */
/* Text overlays                                                            */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/**
 * @brief Creates a text overlay, hidden.  Texts holding '%' or '#' (time and
 *        other modifiers) or a scroll speed are modifiable and drawn anew on
 *        every update; others are static.
 * @param text_desc text (UTF-8, up to 512 bytes), font_size in pixels (within
 *        the capability limits, 16..200 by default), colors[0] glyphs,
 *        colors[1] outline, colors[2] box (OVERLAY_COLOR_*), desc.position
 *        and priority.  On success overwritten with the stored description
 *        (desc.width and desc.height: the laid-out size).
 * @param channel 0..15; @param stream stream number or -1 for every stream;
 * @param on_source 1: drawn now into a driver overlay of its own (source
 *        picture); 0: only registered, each stream draws it.
 * @return the handle 1..100; OVERLAY_ERR_INVALID_ARG for a null description,
 *         a font size out of range or a scroll speed the platform does not
 *         support; OVERLAY_ERR_BAD_CHANNEL; OVERLAY_ERR_NO_HANDLES; -1 when
 *         there is no table, the text cannot be laid out or drawn, or the
 *         driver refuses.  Failures are logged, except
 *         OVERLAY_ERR_INVALID_ARG for a null description or a font size
 *         out of range.
 */
ZANTHE_API int overlay_text_create(overlay_text_desc *text_desc, uint32_t channel, int32_t stream,
                                   uint32_t on_source);
/**
 * @brief Changes a text overlay's text, font size, colours or position.
 *        Drawn again only when one of the first three changed or the text
 *        holds modifiers; otherwise only moved.
 * @param text_desc read; on success overwritten with the stored description.
 * @param in_place  1: store without touching the handle arrays or the table
 *                  version, and push the position into
 *                  desc.position_history (a ring of ten).
 * @return 0 or a negative code as overlay_text_create() and
 *         overlay_set_visibility() give them.
 */
ZANTHE_API int overlay_text_update(int32_t handle, overlay_text_desc *text_desc, uint32_t in_place);
/** @brief overlay_destroy() of a text overlay. */
ZANTHE_API int overlay_text_destroy(int32_t handle);
/** @brief Writes the expansion of a text template (time and other modifiers)
 *         into a 512-byte destination, always terminated; without a
 *         formatter the template is copied as it stands (internal).
 *  @ingroup internal */
ZANTHE_API void _expand_text(char *dest, const char *text_template);

/** @} */

/* ------------------------------------------------------------------------ */
/* Image overlays and overlay image files                                   */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/** @brief Whether 16 header bytes start an overlay image file ("og", byte 5 = 16). */
ZANTHE_API bool ovl_valid_header(const uint8_t *header);
/** @brief The header's version byte ('1', '2' or '4'), 255 for any other. */
ZANTHE_API uint8_t ovl_header_version(const uint8_t *header);
/** @brief The header's alpha word (version '1': bytes 10 and 11; others: byte 10). */
ZANTHE_API uint32_t ovl_get_alpha(const uint8_t *header);
/** @brief Whether an overlay image file is scalable.  @return 1 or 0. */
ZANTHE_API int ovl_is_scalable(const char *path);
/** @brief A picture's size in pixels.  @return 0, or negative on failure. */
ZANTHE_API int ovl_get_dimensions(const char *path, uint32_t *width, uint32_t *height);
/** @brief A picture's size.  @return 0, or -1 after logging "Could not read from file".
 *  @ingroup encoder */
ZANTHE_API int ovl_get_scalable_dimensions(const char *path, uint32_t *width, uint32_t *height);
/** @brief A picture's size as a stream of stream_width x stream_height draws it
 *         (bounded by scale_width x scale_height; 0: no bound).
 *  @return 0, or negative on failure.
 *  @ingroup encoder */
ZANTHE_API int ovl_get_scaled_dimensions(const char *path, uint32_t stream_width,
                                         uint32_t stream_height, uint32_t scale_width,
                                         uint32_t scale_height, uint32_t *width, uint32_t *height);
/** @brief Loads an image entry's pixels into a buffer of its size (`fd` is not read).
 *  @return 0, or negative on failure.
 *  @ingroup encoder */
ZANTHE_API int ovl_load_image(int fd, const overlay_entry *entry, void *buffer);
/** @brief Loads an image entry's pixels as a stream of the given size draws
 *         them (`fd` is not read).  @return 0, or negative on failure.
 *  @ingroup encoder */
ZANTHE_API int ovl_load_and_scale_image(int fd, const overlay_entry *entry, uint32_t stream_width,
                                        uint32_t stream_height, uint32_t scale_width,
                                        uint32_t scale_height, void *buffer);
/** @brief ovl_is_scalable(). */
ZANTHE_API int overlay_is_scalable_image(const char *path);
/** @brief A picture file's size.  @return 0, or -1 (logged). */
ZANTHE_API int overlay_get_scalable_image_dimension(const char *path, uint32_t *width,
                                                    uint32_t *height);
/**
 * @brief Creates a picture overlay from an overlay image file (make one with
 *        png2ovl), hidden.  Each stream loads the pixels at its own resolution.
 * @param image_desc path (zero-terminated within its 512 bytes), desc.position
 *        and priority; on success overwritten with the stored description
 *        (the picture's size and the file's mtime).
 * @param channel 0..15; @param stream stream number or -1; @param on_source 1:
 *        source picture (scalable files cannot be).
 * @return the handle 1..100; OVERLAY_ERR_INVALID_ARG for a null description
 *         or an unterminated path; for a plain file that cannot be read, the
 *         image library's own negative result (-1 cannot be opened, -2 no
 *         overlay image file, -3 truncated) without a message; -1 for a
 *         scalable file that cannot be read (logged "Could not read from
 *         file", twice) or a file whose status cannot be read (logged);
 *         -1 when there is no table; OVERLAY_ERR_BAD_CHANNEL;
 *         OVERLAY_ERR_NO_HANDLES.  Check the file yourself to tell a user
 *         what is wrong with it.
 */
ZANTHE_API int overlay_image_create(overlay_image_desc *image_desc, uint32_t channel,
                                    int32_t stream, uint32_t on_source);
/**
 * @brief Switches a picture overlay's file or kind, or moves it.
 * @param image_desc read; on success overwritten with the stored description.
 * @return 0 or a negative code as overlay_image_create() gives them, but
 *         -1 for any plain file that cannot be read (without a message);
 *         OVERLAY_ERR_BAD_HANDLE.  A scalable file cannot replace a source
 *         picture (logged, nothing changes, 0).
 */
ZANTHE_API int overlay_image_update(int32_t handle, overlay_image_desc *image_desc);
/** @brief overlay_destroy() of a picture overlay. */
ZANTHE_API int overlay_image_destroy(int32_t handle);

/** @} */

/* ------------------------------------------------------------------------ */
/* Composed canvases                                                        */
/* ------------------------------------------------------------------------ */

/** @addtogroup client_api
 *  @{ */

/**
 * @brief Creates a canvas of up to 32 texts, hidden; each stream draws it
 *        into an ARGB overlay of its own.
 * @param channel 0..15; @param stream stream number or -1;
 * @param on_source must be false: source canvases are not implemented
 *        (OVERLAY_ERR_NOT_SUPPORTED, logged);
 * @param width canvas width in pixels;
 * @param height canvas height in pixels.
 * @return the handle 1..100; -1 when there is no table (logged);
 *         OVERLAY_ERR_BAD_CHANNEL; OVERLAY_ERR_NO_HANDLES.
 */
ZANTHE_API int overlay_composed_canvas_create(uint32_t channel, int32_t stream, bool on_source,
                                              uint32_t width, uint32_t height);
/** @brief overlay_destroy() of a canvas. */
ZANTHE_API int overlay_composed_canvas_destroy(int32_t handle);
/**
 * @brief Adds a text to a canvas, hidden.
 * @param item position (fractions of the canvas), text, font_size (within the
 *        capability limits), colors (OVERLAY_COLOR_*); copied.
 * @return the item's id 1..32; OVERLAY_ERR_INVALID_ARG for a null item or a
 *         font size out of range (a bad size logged); -1 when the canvas is
 *         full or there is no table (logged); OVERLAY_ERR_BAD_HANDLE when the
 *         handle is no canvas (not logged).
 */
ZANTHE_API int overlay_composed_add_text(int32_t handle, const overlay_composed_text *item);
/** @brief Removes item `id` (1..32) of a canvas.
 *  @return 0 or a negative code (-1 for an id outside 1..32). */
ZANTHE_API int overlay_composed_remove_text(int32_t handle, int32_t id);
/** @brief Replaces item `id` of a canvas in place (no version change).
 *  @return 0 or a negative code (-1 for an id outside 1..32, -2 for a bad font size). */
ZANTHE_API int overlay_composed_update_text(int32_t handle, int32_t id,
                                            const overlay_composed_text *item);
/** @brief Shows or hides item `id` of a canvas in place.
 *  @return 0 or a negative code. */
ZANTHE_API int overlay_composed_set_overlay_visibility(int32_t handle, int32_t id, bool visible);
/** @brief Number of items a canvas holds.
 *  @return the count, 0 when the handle cannot be read, -1 without a table. */
ZANTHE_API int overlay_composed_get_nbr_overlays(int32_t handle);
/** @brief Writes the stream's picture size into a canvas entry's width and
 *         height (the encoder's private copy).
 *  @ingroup encoder */
ZANTHE_API void overlay_composed_set_canvas_size(const overlay_stream_context *stream_context,
                                                 overlay_entry *entry);

/** @} */

/* ------------------------------------------------------------------------ */
/* Encoder side: stream contexts and stream texts                           */
/* ------------------------------------------------------------------------ */

/** @addtogroup encoder
 *  @{ */

/**
 * @brief Makes the encoder's state for one stream of a channel.
 * @param fd device descriptor the stream's overlays are made with;
 * @param buffer_depth text_buffer_count becomes buffer_depth + 1;
 * @param channel video channel 0..15; @param stream stream number;
 * @param width the stream's picture width; @param height its height;
 * @param image_scale_width bound of the width of scalable pictures (0: none);
 * @param image_scale_height the same for their height;
 * @param type_filter overlay types the stream takes.
 * @return a new context (release it with overlay_stream_context_destroy()),
 *         or null when memory is short or a live process (this one
 *         included) holds a context of the same channel and stream: a
 *         stream has one encoder (refused, logged with the holder's process
 *         id; overlay_stream_context_holder() tells beforehand).  Tables not
 *         there yet are mapped by a later overlay_get_entries().  Give a new
 *         context zeroed encode requests (see overlay_setup_in_encreq()), and
 *         it destroys what a dead process's context of the same channel and
 *         stream left in the driver.  When the registry is removed or made
 *         again (overlay_init(), overlay_deinit()), the context lets the old
 *         tables go at its next frame and follows the new ones; while there
 *         is none its frames fail with -1 (a warning, logged once).
 */
ZANTHE_API overlay_stream_context *overlay_stream_context_create(
    int32_t fd, uint32_t channel, uint32_t stream, uint32_t buffer_depth, uint32_t width,
    uint32_t height, uint32_t image_scale_width, uint32_t image_scale_height, uint32_t type_filter);
/** @brief Takes the context's overlays off the stream's visible map, destroys
 *         the overlays the stream made and releases the context (null: nothing). */
ZANTHE_API void overlay_stream_context_destroy(overlay_stream_context *context);
/** @brief The live process that holds a stream context of `channel` and
 *         `stream`, for a program about to make one.
 *  @return its process id, or 0 when none does. */
ZANTHE_API int32_t overlay_stream_context_holder(uint32_t channel, uint32_t stream);
/**
 * @brief Refreshes the context's local overlays from the tables when either
 *        changed since the last refresh (the old local overlays go first).
 * @return 1: the local overlays were refreshed; 0: nothing changed; -1: a
 *         null context, no main table, a lock that could not be taken, or a
 *         stream another live process's context took while the registry
 *         was made again (logged once; tried again at every call).
 */
ZANTHE_API int overlay_get_entries(overlay_stream_context *context);
/** @brief What local slot `index` (0..7) of `local`, the context's
 *         local_overlays, holds.  @return type 0 for an empty slot, a bad
 *         index or a null `local`. */
ZANTHE_API overlay_info overlay_stream_context_get_overlay_info(overlay_table_slot *local,
                                                                int32_t index);
/** @brief Empties the context's local slots: destroys the overlays the stream
 *         made for them and forgets its modifiable text contexts.
 *  @ingroup internal */
ZANTHE_API void _clear_osc_local_overlays(overlay_stream_context *context);
/** @brief Sends the stream's visible map: place k names the kernel overlay of
 *         local slot k when it is visible, else 0.
 *  @ingroup internal */
ZANTHE_API void _set_visible_map(overlay_stream_context *context);
/** @brief Makes a modifiable text's per-stream state with a render context of
 *         overlay format `format`.  @return it (release it with
 *         o_modifiable_text_context_destroy()), or null (logged). */
ZANTHE_API o_modifiable_text_context *o_modifiable_text_context_create(uint32_t fd,
                                                                       uint32_t format);
/** @brief Releases a modifiable text context and destroys its kernel overlay
 *         (null: nothing). */
ZANTHE_API void o_modifiable_text_context_destroy(void *text_context);
/** @brief The context's modifiable text context for overlay `handle` (1..100),
 *         made on first need.  @return it, or null for a bad handle or
 *         context or when it cannot be made.
 *  @ingroup internal */
ZANTHE_API o_modifiable_text_context *_get_modifiable_text_context(overlay_stream_context *context,
                                                                   int32_t handle, uint32_t format);
/** @brief A shape for the text laid out at the font size fitted to a width x
 *         height stream.  @return it (release it with glyphcast_free_shape()),
 *         or null.
 *  @ingroup internal */
ZANTHE_API struct glyphcast_shape *_text_to_shape(struct glyphcast_context *render_context,
                                                  const char *text, int32_t font_size,
                                                  uint32_t font_size_mode, uint32_t width,
                                                  uint32_t height);
/**
 * @brief Makes and draws the stream's own kernel overlay of a text, at the
 *        stream's size.
 * @param text_desc read; once the text is laid out its width and height
 *        become the text block's, and the entry holds a copy of it.
 * @return 0 with the overlay's id in *kernel_id; OVERLAY_ERR_INVALID_ARG for
 *         a null argument; OVERLAY_ERR_GENERAL when the text cannot be laid
 *         out or drawn; a negative code when the overlay cannot be made.
 * @ingroup internal
 */
ZANTHE_API int _create_text_overlay(int fd, struct glyphcast_context *render_context,
                                    const overlay_stream_context *context,
                                    overlay_text_desc *text_desc, overlay_entry *entry,
                                    int32_t *kernel_id);
/** @brief Draws a text of local slot `index` into a new buffer of 4 bytes per
 *         pixel of the shape's drawing area; `text` null draws the
 *         description's own text.  @return the buffer (release it with
 *         free()), or null. */
ZANTHE_API void *overlay_render_text_ext(overlay_stream_context *context,
                                         overlay_text_desc *text_desc, const char *text,
                                         uint32_t format, int32_t index);

/** @} */

/* ------------------------------------------------------------------------ */
/* Encoder side: encode requests                                            */
/* ------------------------------------------------------------------------ */

/** @addtogroup encoder
 *  @{ */

struct phrasemill_context;
struct timeval;

/** What the encoder gives for expanding text modifiers at a frame's time. */
typedef struct text_modifier_args {
    struct phrasemill_context *formatter; /* from phrasemill_init */
    const struct timeval *time;           /* the frame's time (seconds, microseconds) */
} text_modifier_args;

/**
 * @brief Sets up `request` for the next frame of the context's stream:
 *        refreshes the local overlays, makes the stream's own overlays and
 *        writes the request's ids when the request was set up for another
 *        overlay set, and brings the texts up to the frame (modifiers
 *        expanded with `args`, or shown as written when it is null).
 * A request remembers the context version it was set up for, and a new
 * context counts its versions from 0 again: zero a request before its first
 * use with a new context (also one made again after a restart), or the
 * stream's own texts, pictures and canvases wait for the next table change.
 * @return 0, or -1 for a null context or request, a failed refresh or a
 *         missing main table (the request is then untouched).
 */
ZANTHE_API int overlay_setup_in_encreq(overlay_stream_context *context,
                                       overlay_encode_request *request,
                                       const text_modifier_args *args);
/** @brief Writes the request's overlay ids in local slot order; with `rebuild`
 *         non-zero, first makes the stream's own overlays of its texts,
 *         pictures and canvases.
 *  @ingroup internal */
ZANTHE_API void _render_static_components(overlay_stream_context *context,
                                          overlay_encode_request *request, uint32_t rebuild);
/** @brief Brings the stream's texts up to the frame: follows changed texts,
 *         redraws modifiable ones whose expansion changed (with `args`),
 *         moves and scrolls them, and updates the request's ids and the
 *         visible map.
 *  @ingroup internal */
ZANTHE_API void _handle_text_updates_per_frame(overlay_stream_context *context,
                                               overlay_encode_request *request,
                                               const text_modifier_args *args,
                                               uint32_t version_changed);

/** @} */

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
