// The simulated camera's overlay blending: every overlay is prepared once
// per change into exactly what the frame's format needs (values
// premultiplied by their alpha, per plane, the chroma planes taking the
// overlay pixel at each chroma sample's site, YUV in the frame's own
// colorimetry), and every frame blends only the bytes the overlays cover:
// out = (value * alpha + frame * (255 - alpha)) / 255, rounded down as
// GStreamer's own blend rounds, so the results are the same.  No full-frame
// lines are unpacked or packed and no scratch frame is held.  Formats it
// does not handle are left to gst_video_overlay_composition_blend.
#pragma once

#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mapped_frame.hpp"

namespace camsim_blend {

// Whether frames of `format` are blended here.
bool handles(GstVideoFormat format);

// One overlay ready to blend into frames of the format, size and
// colorimetry it was prepared for.  Empty when it covers nothing.
class PreparedOverlay {
  public:
    bool empty() const { return spans_.empty(); }
    // Frame bytes blended each time: the covered bytes less the runs the
    // overlay leaves wholly transparent.
    size_t covered_bytes() const { return keep_.size(); }

    // A run of bytes in one row of one plane (`offset` bytes into the row),
    // its values from `at` on.
    struct Span {
        uint32_t plane, row, offset, length;
        size_t at;
    };
    // Where it blends, plane by plane and row by row.
    std::span<const Span> spans() const { return spans_; }

  private:
    friend class Preparer;
    friend bool blend(std::span<const PreparedOverlay *const>, GstVideoFrame *);

    GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
    uint32_t width_ = 0, height_ = 0;
    std::vector<Span> spans_;
    std::vector<uint16_t> premultiplied_;  // value * alpha
    std::vector<uint8_t> keep_;            // 255 - alpha: the share of the frame kept
    // 32-bit RGB frames: the straight values, for frames that are not
    // opaque themselves (their alpha or padding byte below 255), where the
    // result depends on the frame's alpha too.
    std::vector<uint8_t> straight_;
    uint32_t alpha_byte_ = 0;  // RGB: the alpha or padding byte of a pixel
};

class Preparer {
  public:
    // For frames as `frame` describes them (format, size, colorimetry).
    explicit Preparer(const GstVideoInfo &frame);
    ~Preparer();
    Preparer(const Preparer &) = delete;
    Preparer &operator=(const Preparer &) = delete;

    bool handled() const { return handled_; }

    // The `width` x `height` straight-alpha 0xAARRGGBB words at `argb`
    // (rows `pitch` words apart) with their top left corner at (x, y) of
    // the frame, which they may overlap only in part or not at all (then
    // the overlay is empty).  Nothing when the frame's format is not
    // handled or the conversion failed.
    std::optional<PreparedOverlay> prepare(const uint32_t *argb, uint32_t width, uint32_t height,
                                           uint32_t pitch, int64_t x, int64_t y);
    // The same from pixels already converted for a YUV frame: `width` x
    // `height` AYUV pixels in the frame's colorimetry (straight alpha), rows
    // `stride` bytes apart, as GStreamer's blend takes them.  Nothing for
    // RGB frames.
    std::optional<PreparedOverlay> prepare_ayuv(const uint8_t *ayuv, uint32_t width,
                                                uint32_t height, uint32_t stride, int64_t x,
                                                int64_t y);

  private:
    struct ConverterRelease {
        void operator()(GstVideoConverter *converter) const { gst_video_converter_free(converter); }
    };
    bool to_yuv(const uint32_t *argb, size_t count, uint8_t *ayuv);
    PreparedOverlay build(const uint8_t *pixels, int64_t x0, int64_t y0, int64_t x1,
                          int64_t y1) const;
    static void add_runs(PreparedOverlay &prepared, const PreparedOverlay::Span &span);

    GstVideoInfo frame_;
    bool handled_;
    bool yuv_;
    // ARGB to AYUV in the frame's colorimetry, for runs of a fixed number of
    // pixels (the conversion is per pixel, so any overlay goes through in
    // runs).
    std::unique_ptr<GstVideoConverter, ConverterRelease> to_ayuv_;
    GstVideoInfo chunk_argb_{}, chunk_ayuv_{};
    std::vector<uint32_t> chunk_in_, chunk_out_;
};

// Blends `overlays` in order into the mapped `frame`.  False, with the frame
// untouched, when any was prepared for another format or size.
bool blend(std::span<const PreparedOverlay *const> overlays, GstVideoFrame *frame);
inline bool blend(const PreparedOverlay &overlay, GstVideoFrame *frame) {
    const PreparedOverlay *one[] = {&overlay};
    return blend(one, frame);
}

}  // namespace camsim_blend
