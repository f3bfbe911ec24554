// Composed frames: what the encoder would burn into a stream.
#include <errno.h>

#include <cstring>
#include <new>

#pragma GCC visibility push(default)
#include "camsim.h"
#pragma GCC visibility pop

#include "formats.hpp"
#include "object_view.hpp"
#include "payload.hpp"
#include "placement.hpp"
#include "state.hpp"

namespace {

// Turns the simulated driver's state into pictures. Under the lock, collect copies the palette and
// the overlays that show on a channel and stream, source overlays first. Drawing then works on
// those copies without the lock and opens each buffer by its object name, so a buffer that has
// gone by then is left out. The compose functions paint colour bars and blend the layers over them
// in collected order. The layer functions instead hand out the copied records and convert one
// layer's rows to ARGB with the same decoding.
struct Layer {
    camsim::Overlay overlay;
    char name[64];  // object of the displayed buffer's main sub-buffer
};

// An overlay can be collected twice, as a shown source overlay and again through the stream's map,
// hence the factor two.
constexpr uint32_t kMaxLayers = 2 * CAMSIM_MAX_OVERLAYS;
// Keeps the largest frame at 16384 * 16384 = 268435456 pixels, which is 1 GiB at four bytes each.
constexpr uint32_t kMaxFrameSide = 16384;

// Colour bars, so misplaced or wrongly blended overlays stand out.
uint32_t test_pattern(uint32_t x, uint32_t width) {
    static constexpr uint32_t kBars[8] = {0xffc0c0c0, 0xffc0c000, 0xff00c0c0, 0xff00c000,
                                          0xffc000c0, 0xffc00000, 0xff0000c0, 0xff101010};
    // Needs x < width, which keeps the index below 8. With width 1920 a bar is 240 pixels wide: x
    // = 239 gives 1912 / 1920 = 0, x = 240 gives 1 and x = 1919 gives 7.
    return kBars[static_cast<uint64_t>(x) * 8 / width];
}

uint32_t expand5(uint32_t v) {
    // Repeating the top bits at the bottom stretches 0..31 over the full 0..255: 31 becomes 248 |
    // 7 = 255, and 16 becomes 128 | 4 = 132.
    return (v << 3) | (v >> 2);
}

// Colour of pixel (x, y) of an overlay's buffer.
uint32_t decode(const camsim::Overlay &o, const uint8_t *buffer, uint32_t x, uint32_t y,
                const uint32_t palette[CAMSIM_PALETTE_SIZE]) {
    const uint32_t pitch = o.info.pitch;
    const uint8_t *row = buffer + static_cast<size_t>(y) * pitch;
    switch (o.info.driver_format) {
        case CAMSIM_FMT_R1: {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 7 - 2 =
            // 5.
            const uint32_t bit = (row[x / 8] >> (7 - x % 8)) & 1u;
            // This format's two colours come from the overlay's own format_extra, at byte 0 or 4,
            // not from the palette.
            return camsim::get<uint32_t>(o.format_extra, bit * 4);
        }
        case CAMSIM_FMT_R4: {
            const uint8_t pair = row[x / 2];
            return palette[(x % 2 == 0) ? pair >> 4 : pair & 0x0f];
        }
        case CAMSIM_FMT_R8:
            // An index past the palette gives 0, which blend treats as fully transparent.
            return row[x] < CAMSIM_PALETTE_SIZE ? palette[row[x]] : 0;
        case CAMSIM_FMT_ARGB1555: {
            const uint32_t v = camsim::get<uint16_t>(row, 2 * x);
            return ((v & 0x8000u) != 0 ? 0xff000000u : 0) | (expand5((v >> 10) & 31) << 16) |
                   (expand5((v >> 5) & 31) << 8) | expand5(v & 31);
        }
        case CAMSIM_FMT_ARGB4444: {
            const uint32_t v = camsim::get<uint16_t>(row, 2 * x);
            // Multiplying by 17 maps 0..15 exactly onto 0..255: 8 becomes 136 and 15 becomes 255.
            return (((v >> 12) & 15) * 17 << 24) | (((v >> 8) & 15) * 17 << 16) |
                   (((v >> 4) & 15) * 17 << 8) | ((v & 15) * 17);
        }
        case CAMSIM_FMT_ARGB8888:
            return camsim::get<uint32_t>(row, 4 * x);
        case CAMSIM_FMT_NV12:
            // Only the luma plane is read, so the overlay appears as opaque grey: 0x80 becomes
            // 0xff808080.
            return 0xff000000u | (row[x] * 0x010101u);
        default:
            return 0;
    }
}

uint32_t blend(uint32_t under, uint32_t over) {
    const uint32_t alpha = over >> 24;
    if (alpha == 0) {
        return under;
    }
    if (alpha == 255) {
        return over;
    }
    // A partly transparent pixel leaves the alpha of what lies below unchanged, so an opaque frame
    // stays opaque.
    uint32_t out = under & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (over >> shift) & 0xff, d = (under >> shift) & 0xff;
        // Adding 127 rounds to the nearest value. For s = 200, d = 100 and alpha = 128 this is
        // (25600 + 12700 + 127) / 255 = 150. The result cannot exceed 255, so no channel spills
        // into the next.
        out |= ((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

void draw(const camsim::Overlay &o, const uint8_t *buffer, uint32_t frame_width,
          uint32_t frame_height, const uint32_t palette[CAMSIM_PALETTE_SIZE], uint32_t *argb) {
    const camsim::Placement at = camsim::place(o.info, frame_width, frame_height);
    // Signed 64-bit values, because an overlay may start left of or above the frame and its scaled
    // size must not wrap.
    const int64_t scale = at.scale, left = at.left, top = at.top;
    const int64_t right = left + static_cast<int64_t>(o.info.width) * scale;
    const int64_t bottom = top + static_cast<int64_t>(o.info.height) * scale;
    for (int64_t dy = top < 0 ? 0 : top; dy < bottom && dy < frame_height; ++dy) {
        // Each buffer pixel fills a square of scale by scale frame pixels. With top = -10 and
        // scale = 2, drawing starts at dy = 0 and reads buffer row 5, so the rows above the frame
        // are skipped, not shifted in.
        const auto sy = static_cast<uint32_t>((dy - top) / scale);
        uint32_t *line = argb + static_cast<size_t>(dy) * frame_width;
        for (int64_t dx = left < 0 ? 0 : left; dx < right && dx < frame_width; ++dx) {
            const auto sx = static_cast<uint32_t>((dx - left) / scale);
            line[dx] = blend(line[dx], decode(o, buffer, sx, sy, palette));
        }
    }
}

// Copies what is to be drawn, in drawing order, while holding the lock;
// the first *source_layers of them belong to the source picture.
int collect(uint32_t channel, uint32_t stream, Layer *layers, uint32_t *palette,
            uint32_t *source_layers = nullptr) {
    camsim::Locked s;
    if (!s) {
        errno = EIO;
        return -1;
    }
    for (uint32_t i = 0; i < CAMSIM_PALETTE_SIZE; ++i) {
        palette[i] = camsim::palette_entry_argb(s->palette[camsim::kShownBank][i]);
    }
    uint32_t count = 0;
    // Passes over overlays that are not live, belong to another channel or display no buffer. Once
    // the array is full, further layers are dropped silently. The object name is built here so
    // that drawing needs nothing more from the shared state.
    auto add = [&](const camsim::Overlay &o) {
        if (o.live && o.info.channel == channel && o.info.displayed_buffer >= 0 &&
            count < kMaxLayers) {
            layers[count].overlay = o;
            camsim::buffer_object_name(layers[count].name, sizeof layers[count].name, o.generation,
                                       static_cast<uint32_t>(o.info.displayed_buffer), 0);
            ++count;
        }
    };
    for (const camsim::Overlay &o : s->overlays) {
        if (o.info.on_source != 0 && o.info.source_shown != 0) {
            add(o);
        }
    }
    // Taken between the two loops, so it is a boundary: layers below it are source overlays, those
    // from it up to the count come from the stream's map.
    if (source_layers != nullptr) {
        *source_layers = count;
    }
    for (const camsim::VisibleMap &map : s->maps) {
        if (map.in_use && map.stream == stream) {
            for (uint32_t i = 0; i < map.count && i < camsim::kMaxIds; ++i) {
                // The id indexes the overlay table directly, so 0 and out-of-range ids are
                // skipped.
                if (map.ids[i] > 0 && map.ids[i] < CAMSIM_MAX_OVERLAYS) {
                    add(s->overlays[map.ids[i]]);
                }
            }
        }
    }
    return static_cast<int>(count);
}

// Draws layers first..end-1, each from its displayed buffer.
void draw_layers(const Layer *layers, uint32_t first, uint32_t end, uint32_t width, uint32_t height,
                 const uint32_t *palette, uint32_t *argb) {
    for (uint32_t i = first; i < end; ++i) {
        const camsim::Overlay &o = layers[i].overlay;
        const camsim::ObjectView view(layers[i].name, o.info.buffer_size);
        if (view.bytes() != nullptr) {  // else destroyed since it was collected
            draw(o, view.bytes(), width, height, palette, argb);
        }
    }
}

// The camera's scaler: each output pixel is the mean of the source pixels
// its area covers (whole pixels; the picture is opaque).
void shrink(const uint32_t *source, uint32_t source_width, uint32_t source_height, uint32_t *out,
            uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        // Rows top..bottom-1 feed output row y. Shrinking 1080 rows to 480, y = 3 covers 3240 /
        // 480 = 6 up to 4320 / 480 = 9, so rows 6, 7 and 8. One row's bottom is the next one's
        // top, so no source row is lost or counted twice.
        const uint64_t top = static_cast<uint64_t>(y) * source_height / height;
        uint64_t bottom = static_cast<uint64_t>(y + 1) * source_height / height;
        // At least one row and one column are taken, which keeps the divisor n below from being
        // zero.
        bottom = bottom > top ? bottom : top + 1;
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t left = static_cast<uint64_t>(x) * source_width / width;
            uint64_t right = static_cast<uint64_t>(x + 1) * source_width / width;
            right = right > left ? right : left + 1;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint64_t sy = top; sy < bottom; ++sy) {
                const uint32_t *row = source + sy * source_width;
                for (uint64_t sx = left; sx < right; ++sx) {
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += (row[sx] >> (8 * c)) & 0xffu;
                    }
                }
            }
            const uint64_t n = (bottom - top) * (right - left);
            uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) {
                pixel |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
            }
            out[static_cast<size_t>(y) * width + x] = pixel;
        }
    }
}

}  // namespace

extern "C" {

// Returns how many layers were collected even if capacity is smaller or layers is null, so compare
// the result with capacity before reading the array. Both output arrays are optional.
int camsim_frame_layers(uint32_t channel, uint32_t stream, camsim_layer *layers, uint32_t capacity,
                        uint32_t palette[CAMSIM_PALETTE_SIZE]) {
    // One array per thread keeps this large buffer off the stack without sharing it between
    // concurrent callers.
    static thread_local Layer collected[kMaxLayers];
    uint32_t colours[CAMSIM_PALETTE_SIZE];
    uint32_t source_layers = 0;
    const int count = collect(channel, stream, collected, colours, &source_layers);
    if (count < 0) {
        return -1;
    }
    if (palette != nullptr) {
        std::memcpy(palette, colours, sizeof colours);
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(count) && i < capacity && layers != nullptr;
         ++i) {
        const camsim::Overlay &o = collected[i].overlay;
        layers[i].info = o.info;
        layers[i].generation = o.generation;
        layers[i].source = i < source_layers ? 1 : 0;
        std::memcpy(layers[i].format_extra, o.format_extra, sizeof layers[i].format_extra);
    }
    return count;
}

int camsim_layer_argb_rows(const camsim_layer *layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                           uint32_t first_row, uint32_t rows, uint32_t *argb, uint32_t capacity) {
    if (layer == nullptr || palette == nullptr || argb == nullptr ||
        layer->info.displayed_buffer < 0) {
        errno = EINVAL;
        return -1;
    }
    camsim::Overlay o{};
    o.info = layer->info;
    std::memcpy(o.format_extra, layer->format_extra, sizeof o.format_extra);
    const uint64_t pixels = static_cast<uint64_t>(o.info.width) * rows;
    const uint64_t row = camsim::row_bytes(o.info.driver_format, o.info.width);
    // The record comes from the caller, so its geometry is checked before any address is formed.
    // Nonzero pixels and the row range together imply a height of at least 1, so height - 1 cannot
    // wrap. The last row needs no padding: pitch 512, height 10 and 400-byte rows need 512 * 9 +
    // 400 = 5008 bytes. The INT32_MAX limit lets the pixel count be returned as int.
    if (pixels == 0 || pixels > capacity || pixels > INT32_MAX || row == 0 || o.info.pitch < row ||
        uint64_t{first_row} + rows > o.info.height ||
        static_cast<uint64_t>(o.info.pitch) * (o.info.height - 1) + row > o.info.buffer_size) {
        errno = EINVAL;
        return -1;
    }
    char name[64];
    camsim::buffer_object_name(name, sizeof name, layer->generation,
                               static_cast<uint32_t>(o.info.displayed_buffer), 0);
    const camsim::ObjectView view(name, o.info.buffer_size);
    // ENOENT tells the caller that the buffer object no longer exists, apart from the case below
    // where it was found but offers no bytes.
    if (!view.found()) {
        errno = ENOENT;
        return -1;
    }
    const uint8_t *buffer = view.bytes();
    if (buffer == nullptr) {
        return -1;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t y = first_row + i;
        // The output is packed: the first requested row lands at argb[0], and rows follow each
        // other at width, not at pitch.
        uint32_t *out = argb + static_cast<size_t>(i) * o.info.width;
        if (o.info.driver_format == CAMSIM_FMT_ARGB8888) {
            std::memcpy(out, buffer + static_cast<size_t>(y) * o.info.pitch, 4ull * o.info.width);
            continue;
        }
        for (uint32_t x = 0; x < o.info.width; ++x) {
            out[x] = decode(o, buffer, x, y, palette);
        }
    }
    return static_cast<int>(pixels);
}

int camsim_layer_argb(const camsim_layer *layer, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                      uint32_t *argb, uint32_t capacity) {
    // Checked here as well because the height is read from the layer before the call below can
    // test it.
    if (layer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return camsim_layer_argb_rows(layer, palette, 0, layer->info.height, argb, capacity);
}

int camsim_compose_frame(uint32_t channel, uint32_t stream, uint32_t width, uint32_t height,
                         uint32_t *argb) {
    if (argb == nullptr || width == 0 || height == 0 || width > kMaxFrameSide ||
        height > kMaxFrameSide) {
        errno = EINVAL;
        return -1;
    }
    static thread_local Layer layers[kMaxLayers];
    uint32_t palette[CAMSIM_PALETTE_SIZE];
    const int count = collect(channel, stream, layers, palette);
    if (count < 0) {
        return -1;
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            argb[static_cast<size_t>(y) * width + x] = test_pattern(x, width);
        }
    }
    // Source overlays are drawn here at the frame's own size like the rest;
    // camsim_compose_scaled_frame is the variant that scales them.
    draw_layers(layers, 0, static_cast<uint32_t>(count), width, height, palette, argb);
    return 0;
}

int camsim_compose_scaled_frame(uint32_t channel, uint32_t stream, uint32_t source_width,
                                uint32_t source_height, uint32_t width, uint32_t height,
                                uint32_t *argb) {
    // The output may not be larger than the source picture in either direction, as this path only
    // shrinks.
    if (argb == nullptr || width == 0 || height == 0 || width > source_width ||
        height > source_height || source_width > kMaxFrameSide || source_height > kMaxFrameSide) {
        errno = EINVAL;
        return -1;
    }
    auto *source = new (std::nothrow) uint32_t[static_cast<size_t>(source_width) * source_height];
    if (source == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    static thread_local Layer layers[kMaxLayers];
    uint32_t palette[CAMSIM_PALETTE_SIZE];
    uint32_t source_layers = 0;
    const int count = collect(channel, stream, layers, palette, &source_layers);
    if (count < 0) {
        delete[] source;
        return -1;
    }
    for (uint32_t y = 0; y < source_height; ++y) {
        for (uint32_t x = 0; x < source_width; ++x) {
            source[static_cast<size_t>(y) * source_width + x] = test_pattern(x, source_width);
        }
    }
    // The order matters: source overlays are placed in the full-size picture and shrunk with it,
    // while the stream's overlays are drawn after the scaling and keep their own size.
    draw_layers(layers, 0, source_layers, source_width, source_height, palette, source);
    shrink(source, source_width, source_height, argb, width, height);
    delete[] source;
    draw_layers(layers, source_layers, static_cast<uint32_t>(count), width, height, palette, argb);
    return 0;
}

int camsim_snapshot(uint32_t channel, uint32_t stream, uint32_t width, uint32_t height,
                    const char *path) {
    // Repeats the check in camsim_compose_frame because the allocation below already depends on
    // the size.
    if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        errno = EINVAL;
        return -1;
    }
    auto *frame = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
    if (frame == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    int result = camsim_compose_frame(channel, stream, width, height, frame);
    if (result == 0) {
        result = camsim_write_png(path, frame, width, height);
    }
    delete[] frame;
    return result;
}

}  // extern "C"
