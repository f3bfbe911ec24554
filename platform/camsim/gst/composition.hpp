// The driver's overlays of a frame as GStreamer's overlay composition: each
// overlay's displayed pixels converted once per new buffer the driver got,
// cut to the part that is not fully transparent, and placed where the
// driver's position puts it.  For YUV frames the pixels are converted to
// AYUV in the frame's own colorimetry (the blending's built-in conversion
// assumes one colorimetry for every frame, and costs every frame).  The
// composition is made again only when an overlay's pixels, place or the set
// of overlays changed; so is the one it blends, whose pixels are at their
// drawn size.  Frames of the formats the camera's blend handles are blended
// by it (overlays prepared once per change, only their covered bytes
// touched); GStreamer's blend draws the others.
#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "driver_view.hpp"
#include "overlay_blend.hpp"

namespace camsim_gst {

struct GstRelease {
    void operator()(GstBuffer *buffer) const { gst_buffer_unref(buffer); }
    void operator()(GstVideoOverlayRectangle *rectangle) const {
        gst_video_overlay_rectangle_unref(rectangle);
    }
    void operator()(GstVideoOverlayComposition *composition) const {
        gst_video_overlay_composition_unref(composition);
    }
};
template <typename T>
using GstPtr = std::unique_ptr<T, GstRelease>;

using camsim_blend::MappedFrame;

// `composition` with each rectangle's pixels at its render size.
// gst_video_overlay_composition_blend scales the pixels of a rectangle
// drawn at another size (an upscaled overlay, a source overlay in a smaller
// frame) anew for every frame; these are scaled once, and kept with the
// rectangle they come from, so a later call for an unchanged one scales
// nothing.  The pixels and so the blended frame are the same.
GstPtr<GstVideoOverlayComposition> at_render_size(GstVideoOverlayComposition *composition);

// Which of a frame's overlays an element draws.
struct LayerChoice {
    bool source;  // the channel's shown source overlays
    bool stream;  // the overlays of the stream's visible map
};

class Composition {
  public:
    // Frames as `frame` describes them; source overlays are placed in a
    // source picture of `source_width` x `source_height` (0: the frame's
    // size) and scaled with it to the frame.  Forgets every overlay.
    void reset(const GstVideoInfo &frame, uint32_t source_width, uint32_t source_height);

    // Brings the composition up to the `count` layers the driver listed;
    // the composition to draw (owned here; null when there is nothing).
    GstVideoOverlayComposition *update(const DriverView &driver, const camsim_layer *layers,
                                       int count, const uint32_t palette[CAMSIM_PALETTE_SIZE],
                                       LayerChoice choice);
    // Blends the composition update() gave last (not null) into `frame`.
    bool blend(GstVideoFrame *frame);

    uint64_t conversions() const { return conversions_; }    // overlay pictures converted
    uint64_t compositions() const { return compositions_; }  // compositions made
    uint64_t preparations() const { return preparations_; }  // overlays prepared for the blend

  private:
    // What decides an overlay's pixels.
    struct Content {
        int32_t displayed_buffer;
        uint32_t submit_count;
        uint32_t width, height, pitch, driver_format;
        uint32_t palette[CAMSIM_PALETTE_SIZE];  // palette formats only
        bool operator==(const Content &) const = default;
    };
    struct Rect {
        int64_t x, y, width, height;
        bool operator==(const Rect &) const = default;
    };
    // One overlay as last converted and placed.
    struct Entry {
        uint32_t generation = 0;
        Content content{};
        GstPtr<GstBuffer> pixels;  // the visible part, BGRA with a video meta; null: none
        uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
        Rect rect{};
        GstPtr<GstVideoOverlayRectangle> rectangle;
        // The rectangle's, for the camera's blend: made by the first blend
        // after the rectangle changed (frames that carry the composition as
        // meta never need it).
        std::optional<camsim_blend::PreparedOverlay> prepared;
        bool to_prepare = false;
    };

    bool convert(const DriverView &driver, const camsim_layer &layer,
                 const uint32_t palette[CAMSIM_PALETTE_SIZE], Entry *entry);
    Rect place(const camsim_layer &layer, const Entry &entry) const;
    std::optional<camsim_blend::PreparedOverlay> prepare(const Entry &entry);

    // Row y of an overlay's pixels (null: it could not be read).
    using RowAt = std::function<const uint32_t *(uint32_t y)>;
    GstPtr<GstBuffer> pixel_buffer(uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                                   const RowAt &row_at);
    GstVideoConverter *converter(const GstVideoInfo &from, const GstVideoInfo &to);

    struct ConverterRelease {
        void operator()(GstVideoConverter *converter) const { gst_video_converter_free(converter); }
    };
    // Converters to AYUV by picture size: making one costs more than
    // converting a text's pixels, and an overlay redrawn keeps its size.
    struct SizedConverter {
        uint32_t width, height;
        std::unique_ptr<GstVideoConverter, ConverterRelease> converter;
    };
    std::vector<SizedConverter> converters_;
    std::unique_ptr<GstVideoConverter, ConverterRelease>
        one_row_;  // made for each picture of one row
    uint32_t width_ = 0, height_ = 0, source_width_ = 0, source_height_ = 0;
    bool yuv_ = false;
    GstVideoColorimetry colorimetry_{};
    std::unique_ptr<camsim_blend::Preparer> preparer_;  // null: frames GStreamer's blend draws
    std::vector<Entry> entries_;
    std::vector<Entry> next_;                                     // scratch of update()
    std::vector<const camsim_blend::PreparedOverlay *> blended_;  // scratch of blend()
    GstPtr<GstVideoOverlayComposition> composition_;
    GstPtr<GstVideoOverlayComposition> drawn_;  // composition_ at_render_size, once blended
    std::vector<uint32_t> argb_;  // scratch of the conversions: a band of an overlay's rows
    uint64_t conversions_ = 0;
    uint64_t compositions_ = 0;
    uint64_t preparations_ = 0;
};

}  // namespace camsim_gst
