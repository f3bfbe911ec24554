/*
 * libcamsim: a user-space camera driver.
 *
 * Loading this library into a process (linking it, or LD_PRELOAD) makes the
 * camera's device nodes exist for that process: "/dev/camquad" (node 0) and
 * "/dev/cam0" .. "/dev/cam14" (nodes 1..15), and "/dev/galcore" when the GPU
 * is configured present.  open, close, dup, ioctl, mmap, munmap and access on
 * them are served here; every other call goes to the C library.
 *
 * The driver's state lives in POSIX shared memory (objects named
 * "/camsim_*"), guarded by a robust process-shared lock, so all processes of
 * one machine (or one mount namespace with its own /dev/shm) share one
 * driver: an overlay made by one process can be drawn into, moved and
 * destroyed by another.
 *
 * This header is the driver's control interface for tests, tools and demos.
 * Every function returns 0 (or a count) on success and -1 on failure unless
 * it says otherwise.
 */
#ifndef CAMSIM_H
#define CAMSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Requests the driver serves (Linux ioctl number layout). */
#define CAMSIM_REQ_CREATE 0xc1983601u       /* 408-byte payload */
#define CAMSIM_REQ_SUBMIT 0x40803602u       /* 128 */
#define CAMSIM_REQ_GET_BUFFER 0xc0d83603u   /* 216 */
#define CAMSIM_REQ_DESTROY 0x00003604u      /* argument: kernel id */
#define CAMSIM_REQ_FIND_BY_TAG 0x00003605u  /* argument: tag */
#define CAMSIM_REQ_SET_PALETTE 0x400e3606u  /* 14 */
#define CAMSIM_REQ_RENDER_AREAS 0xc140360au /* 320 */
#define CAMSIM_REQ_MOVE 0xc014360bu         /* 20 */
#define CAMSIM_REQ_SOURCE_SHOW 0x4008360du  /* 8 */
#define CAMSIM_REQ_MAP_ADD 0x4024360eu      /* 36; its ids become the stream's map */
#define CAMSIM_REQ_MAP_REMOVE 0x4024360fu   /* 36; its ids leave the stream's map */
#define CAMSIM_REQ_AREA_CONFIG 0x80d02c0du  /* 208 */

enum {
    CAMSIM_NODES = 16,         /* node 0 "/dev/camquad", node n "/dev/cam<n-1>" */
    CAMSIM_MAX_OVERLAYS = 100, /* kernel ids 1..99 are handed out; 0 never */
    CAMSIM_MAX_BUFFERS = 16,   /* buffers per overlay */
    CAMSIM_MAX_SUBBUFFERS = 4,
    CAMSIM_PALETTE_BANKS = 4,
    CAMSIM_PALETTE_SIZE = 16,
    CAMSIM_MAX_PAYLOAD = 408
};

/* Driver format codes (the create payload's format block). */
enum {
    CAMSIM_FMT_R1 = 0,       /* 1 bit per pixel, MSB first; format_extra bytes 0..3 hold the
                                ARGB colour of 0 bits, bytes 4..7 that of 1 bits */
    CAMSIM_FMT_R4 = 1,       /* 4-bit palette indexes, left pixel in the high nibble */
    CAMSIM_FMT_NV12 = 2,     /* luma plane (pitch = width) then interleaved chroma */
    CAMSIM_FMT_R8 = 3,       /* 8-bit palette indexes */
    CAMSIM_FMT_ARGB1555 = 4, /* 16-bit little-endian words */
    CAMSIM_FMT_ARGB4444 = 5,
    CAMSIM_FMT_ARGB8888 = 6 /* 32-bit little-endian words, alpha in bits 24..31 */
};

/* Replies outside the driver contract, for robustness tests. */
typedef enum camsim_bad_reply {
    CAMSIM_BAD_NONE = 0,
    CAMSIM_BAD_FIVE_AREAS,      /* render areas: an area count of 5 */
    CAMSIM_BAD_KERNEL_ID,       /* create: a kernel id of 100 or more */
    CAMSIM_BAD_FIVE_SUBBUFFERS, /* get buffer: a sub-buffer count of 5 */
    CAMSIM_BAD_SECONDARY_SIZE   /* get buffer: a secondary buffer of another size */
} camsim_bad_reply;

/* ---- set-up ---------------------------------------------------------- */

/* Destroys every overlay and buffer, empties the request log, clears every
 * fault and returns the configuration to its defaults. */
int camsim_reset(void);

/* Whether device node `node` (0..15) exists; every node exists by default. */
int camsim_set_node_present(uint32_t node, int present);

/* Whether "/dev/galcore" exists; absent by default. */
int camsim_set_gpu_present(int present);

/* Sub-buffers per buffer (1..4) of overlays created from now on; default 1. */
int camsim_set_subbuffers(uint32_t count);

/* Area configuration of a node: orientation code and maximum size as the
 * driver reports them (offsets 4, 188 and 192 of the 208-byte reply).
 * Default for every node: orientation 0, 1920 x 1080. */
int camsim_set_area_config(uint32_t node, uint32_t orientation, uint32_t width, uint32_t height);

/* ---- faults ---------------------------------------------------------- */

/* The next `count` requests with `code` (0: any request) fail with errno
 * `error`.  A later call for the same code replaces the earlier one. */
int camsim_fail_next(uint32_t code, uint32_t count, int error);

/* The next `count` replies to `code` carry the out-of-contract value `fault`. */
int camsim_bad_reply_next(uint32_t code, uint32_t count, camsim_bad_reply fault);

/* ---- reply hook (fuzzing) ---------------------------------------------- */

/* Called in this process after the driver served a request and before its
 * reply goes back to the caller: it may rewrite the `size` reply bytes (0 for
 * requests without a payload) and `*result`, or return an errno value to
 * fail the request with instead (the driver's own work stays done).  Only
 * this process's requests see it; null removes it. */
typedef int (*camsim_reply_hook)(uint32_t code, uint8_t *payload, uint32_t size, int *result,
                                 void *user);
void camsim_set_reply_hook(camsim_reply_hook hook, void *user);

/* ---- request log ------------------------------------------------------ */

typedef struct camsim_request_record {
    uint32_t sequence; /* 0, 1, 2, ... since the last clear */
    int32_t pid;       /* process that issued it */
    uint32_t code;
    int32_t node;                         /* 0..15, or -1 for a descriptor that is no device */
    int32_t result;                       /* what ioctl returned */
    int32_t error;                        /* errno when result is negative, else 0 */
    uint64_t argument;                    /* the argument value (requests without payload) */
    uint32_t size;                        /* payload bytes recorded in sent and returned */
    uint8_t sent[CAMSIM_MAX_PAYLOAD];     /* payload as the caller passed it */
    uint8_t returned[CAMSIM_MAX_PAYLOAD]; /* payload as the driver left it */
} camsim_request_record;

/* Number of requests logged since the last clear (the log keeps the last
 * 4096; older records are dropped). */
uint32_t camsim_log_count(void);

/* Copies record `sequence`; -1 when it is not (or no longer) in the log. */
int camsim_log_get(uint32_t sequence, camsim_request_record *out);

/* Number of logged requests with `code`. */
uint32_t camsim_log_count_code(uint32_t code);

void camsim_log_clear(void);

/* ---- inspection ------------------------------------------------------- */

typedef struct camsim_overlay_info {
    uint32_t kernel_id;
    int32_t node;     /* node the overlay was created through */
    uint32_t channel; /* from the create payload */
    int32_t stream;
    uint32_t on_source;
    uint32_t driver_format; /* CAMSIM_FMT_* */
    uint32_t upscale;
    uint32_t width; /* buffer size in pixels (area 0 as created) */
    uint32_t height;
    uint32_t pitch;       /* bytes per row of the main sub-buffer */
    uint32_t buffer_size; /* bytes of one sub-buffer */
    uint32_t buffer_count;
    uint32_t subbuffers;
    uint32_t user_buffer;
    uint32_t create_param;
    uint32_t create_mode;
    uint16_t x; /* position in driver units, as last set */
    uint16_t y;
    uint16_t anchor_x; /* anchor offsets in pixels */
    uint16_t anchor_y;
    uint32_t coord_type;
    uint32_t source_shown;       /* shown in the channel's source picture */
    int32_t displayed_buffer;    /* index of the displayed buffer, -1 before any submit */
    uint32_t buffers_handed_out; /* buffers got and not yet submitted */
    uint32_t submit_count;
    uint8_t last_submit_flag;
    uint8_t reserved[3];
} camsim_overlay_info;

/* Number of live overlays. */
uint32_t camsim_overlay_count(void);

/* Requests whose caller died inside them, finished or undone since the
 * last reset. */
uint32_t camsim_settled_requests(void);

/* Facts about live overlay `kernel_id`; -1 when there is none. */
int camsim_overlay_get(uint32_t kernel_id, camsim_overlay_info *out);

/* Copies up to `size` bytes of sub-buffer `sub` of the displayed buffer
 * (or, with buffer >= 0, of buffer `buffer`); returns the bytes copied. */
int camsim_overlay_read(uint32_t kernel_id, int32_t buffer, uint32_t sub, void *dest,
                        uint32_t size);

/* Kernel ids on the visible map of `stream`, in the order the last add
 * request named them (less those removed or destroyed since);
 * returns how many there are (at most `capacity` are written). */
int camsim_visible_map_get(uint32_t stream, uint32_t *ids, uint32_t capacity);

/* Streams that have a visible map, in no particular order; returns how many
 * there are (at most `capacity` are written). */
int camsim_visible_map_streams(uint32_t *streams, uint32_t capacity);

/* Palette entry `index` of `bank`: the 14 payload bytes last written there
 * (the default palette after a reset) and the colour they show as ARGB. */
int camsim_palette_get(uint32_t bank, uint32_t index, uint8_t raw[14], uint32_t *argb);

/* ---- buffer pool ------------------------------------------------------ */

/*
 * The buffers of a destroyed overlay stay with the driver, as reserved
 * memory does, and serve the next overlays whose buffers they fit: the
 * smallest that is at least as large and at most twice as large (of
 * equals, one nobody wrote to, then the last pooled).  A buffer from the
 * pool reads as zeros, as a fresh one does (the driver clears one that was
 * written to before anything can read it).  A buffer still mapped anywhere or
 * whose descriptor was exported is never pooled.  The pool holds at most
 * a number of buffers and of bytes (64 and 96 MiB after a reset), dropping
 * the longest pooled first.
 *
 * A process's mapping of a whole buffer (read and write, shared, from
 * offset 0) is kept by the driver when the process unmaps it: the range is
 * unmapped as always, and mapping the same buffer again gives that mapping
 * back with its pages in place.
 */
typedef struct camsim_pool_usage {
    uint32_t objects; /* buffers in the pool */
    uint32_t max_objects;
    uint64_t bytes;
    uint64_t max_bytes;
    uint64_t reused;  /* buffers new overlays took from the pool since the last reset */
    uint64_t created; /* buffers made afresh since the last reset */
} camsim_pool_usage;

int camsim_pool_get(camsim_pool_usage *out);

/* Bounds the pool (objects at most 128; 0 keeps nothing), until the next
 * reset; buffers beyond the bound leave it at once. */
int camsim_set_pool_limits(uint32_t objects, uint64_t bytes);

/* Mappings of whole buffers the driver keeps in this process (they show in
 * /proc/self/maps as the buffers' objects do). */
uint32_t camsim_kept_mappings(void);

/* ---- software blending ------------------------------------------------- */

/* One overlay of a composed frame, as camsim_compose_frame draws it. */
typedef struct camsim_layer {
    camsim_overlay_info info;
    uint32_t generation;      /* differs between any two overlays the driver made, also
                                 when a kernel id is handed out again */
    uint32_t source;          /* 1: a shown source overlay of the channel; 0: an overlay of
                                 the stream's visible map */
    uint8_t format_extra[16]; /* CAMSIM_FMT_R1: the colours of 0 and 1 bits */
} camsim_layer;

/*
 * The overlays camsim_compose_frame draws for `stream` of `channel`, in
 * drawing order: the channel's shown source overlays, then the stream's
 * visible map (a stream without a map gives the source overlays alone).
 * Only overlays with a displayed buffer are listed.  `palette` (may be null)
 * receives the ARGB colours of the palette bank the compositor shows.
 * Returns how many there are; at most `capacity` are written.
 */
int camsim_frame_layers(uint32_t channel, uint32_t stream, camsim_layer *layers, uint32_t capacity,
                        uint32_t palette[CAMSIM_PALETTE_SIZE]);

/*
 * The displayed buffer of a layer's overlay as info.width * info.height ARGB
 * words (straight alpha), palette formats through `palette`: the pixels
 * camsim_compose_frame blends.  Returns the number of words written; -1 with
 * errno ENOENT when the overlay is gone (its generation no longer lives),
 * EINVAL when `capacity` is too small.
 */
int camsim_layer_argb(const camsim_layer *layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                      uint32_t *argb, uint32_t capacity);

/*
 * Rows first_row .. first_row + rows - 1 of what camsim_layer_argb gives,
 * as rows * info.width words, so that a large overlay can be read a band at
 * a time.  Errors as camsim_layer_argb's; EINVAL too when the rows are not
 * all in the overlay.
 */
int camsim_layer_argb_rows(const camsim_layer *layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                           uint32_t first_row, uint32_t rows, uint32_t *argb, uint32_t capacity);

/* ---- composed frames -------------------------------------------------- */

/*
 * The picture the encoder would encode for `stream` of `channel` at
 * `width` x `height`: a test pattern, then the channel's shown source
 * overlays, then the overlays of the stream's visible map that belong to
 * the channel, each from its displayed buffer, placed by its position
 * (normalised coordinates are units of 1/16384 of the frame; anchor offsets
 * are subtracted) and alpha-blended.  `argb` receives width * height words.
 */
int camsim_compose_frame(uint32_t channel, uint32_t stream, uint32_t width, uint32_t height,
                         uint32_t *argb);

/*
 * The picture of a stream smaller than its channel's source picture: the
 * test pattern and the shown source overlays composed at source_width x
 * source_height, shrunk to width x height by area averaging as the camera's
 * scaler does, then the overlays of the stream's visible map drawn on top at
 * the stream's own size.  Reads the driver's state only.
 */
int camsim_compose_scaled_frame(uint32_t channel, uint32_t stream, uint32_t source_width,
                                uint32_t source_height, uint32_t width, uint32_t height,
                                uint32_t *argb);

/* Writes width * height ARGB words as an RGBA PNG file ("-": standard
 * output). */
int camsim_write_png(const char *path, const uint32_t *argb, uint32_t width, uint32_t height);

/* camsim_compose_frame followed by camsim_write_png. */
int camsim_snapshot(uint32_t channel, uint32_t stream, uint32_t width, uint32_t height,
                    const char *path);

#ifdef __cplusplus
}
#endif

#endif /* CAMSIM_H */
