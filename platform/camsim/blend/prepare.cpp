#include <algorithm>
#include <array>

#include "overlay_blend.hpp"

namespace camsim_blend {

namespace {

// Pixels converted to YUV at a time, as a picture of kChunkRows rows: a
// converter reused for pictures of one row hands back the previous one's
// row (its line cache still holds line 0).
constexpr uint32_t kChunkRows = 8, kChunk = 512 * kChunkRows;

struct BufferRelease {
    void operator()(GstBuffer *buffer) const { gst_buffer_unref(buffer); }
};

// Where one value of a pixel goes: its plane, its place in a row, its
// subsampling; and which byte of the prepared pixel ([alpha, c0, c1, c2])
// holds it (0: the alpha itself, as the alpha or padding byte of 32-bit
// RGB frames take it).
struct Component {
    uint32_t plane, offset, stride, w_sub, h_sub, value;
};

// The components of a frame's format; the padding byte of xRGB-like
// formats counts as alpha, as GStreamer's blend treats it.
std::vector<Component> components(const GstVideoFormatInfo *info) {
    std::vector<Component> out;
    uint32_t offsets = 0;
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info) && c < 3; ++c) {
        out.push_back({GST_VIDEO_FORMAT_INFO_PLANE(info, c), GST_VIDEO_FORMAT_INFO_POFFSET(info, c),
                       static_cast<uint32_t>(GST_VIDEO_FORMAT_INFO_PSTRIDE(info, c)),
                       GST_VIDEO_FORMAT_INFO_W_SUB(info, c), GST_VIDEO_FORMAT_INFO_H_SUB(info, c),
                       c + 1});
        offsets += GST_VIDEO_FORMAT_INFO_POFFSET(info, c);
    }
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(info)) {
        // The four bytes of a pixel are 0 + 1 + 2 + 3.
        out.push_back({0, 6 - offsets, 4, 0, 0, 0});
    }
    return out;
}

}  // namespace

bool handles(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_NV12:
        case GST_VIDEO_FORMAT_YUY2:
        case GST_VIDEO_FORMAT_UYVY:
        case GST_VIDEO_FORMAT_BGRx:
        case GST_VIDEO_FORMAT_BGRA:
        case GST_VIDEO_FORMAT_RGBx:
        case GST_VIDEO_FORMAT_RGBA:
        case GST_VIDEO_FORMAT_xRGB:
        case GST_VIDEO_FORMAT_ARGB:
        case GST_VIDEO_FORMAT_xBGR:
        case GST_VIDEO_FORMAT_ABGR:
            return true;
        default:
            return false;
    }
}

Preparer::Preparer(const GstVideoInfo &frame)
    : frame_(frame),
      handled_(handles(GST_VIDEO_INFO_FORMAT(&frame))),
      yuv_(GST_VIDEO_INFO_IS_YUV(&frame)) {
    if (!handled_ || !yuv_) {
        return;
    }
    // ARGB words in memory are B, G, R, A.
    gst_video_info_set_format(&chunk_argb_, GST_VIDEO_FORMAT_BGRA, kChunk / kChunkRows, kChunkRows);
    gst_video_info_set_format(&chunk_ayuv_, GST_VIDEO_FORMAT_AYUV, kChunk / kChunkRows, kChunkRows);
    chunk_ayuv_.colorimetry = frame.colorimetry;
    to_ayuv_.reset(gst_video_converter_new(&chunk_argb_, &chunk_ayuv_, nullptr));
    handled_ = to_ayuv_ != nullptr;
    chunk_in_.resize(kChunk);
    chunk_out_.resize(kChunk);
}

Preparer::~Preparer() = default;

// `count` ARGB words as AYUV bytes in the frame's colorimetry.
bool Preparer::to_yuv(const uint32_t *argb, size_t count, uint8_t *ayuv) {
    const size_t bytes = size_t{kChunk} * 4;
    std::unique_ptr<GstBuffer, BufferRelease> in(gst_buffer_new_wrapped_full(
        GstMemoryFlags{}, chunk_in_.data(), bytes, 0, bytes, nullptr, nullptr));
    std::unique_ptr<GstBuffer, BufferRelease> out(gst_buffer_new_wrapped_full(
        GstMemoryFlags{}, chunk_out_.data(), bytes, 0, bytes, nullptr, nullptr));
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min<size_t>(kChunk, count - done);
        std::copy_n(argb + done, n, chunk_in_.data());
        {
            MappedFrame from(chunk_argb_, in.get(), GST_MAP_READ);
            MappedFrame to(chunk_ayuv_, out.get(), GST_MAP_WRITE);
            if (!from || !to) {
                return false;
            }
            gst_video_converter_frame(to_ayuv_.get(), from.get(), to.get());
        }
        std::copy_n(reinterpret_cast<const uint8_t *>(chunk_out_.data()), n * 4, ayuv + done * 4);
    }
    return true;
}

namespace {

// The part of a width x height overlay at (x, y) inside the frame: pixels
// x0..x1 - 1 of rows y0..y1 - 1.
struct Covered {
    int64_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    uint32_t width() const { return static_cast<uint32_t>(x1 - x0); }
    uint32_t height() const { return static_cast<uint32_t>(y1 - y0); }
};

Covered covered_part(const GstVideoInfo &frame, uint32_t width, uint32_t height, int64_t x,
                     int64_t y) {
    return {std::max<int64_t>(x, 0), std::max<int64_t>(y, 0),
            std::min<int64_t>(x + width, GST_VIDEO_INFO_WIDTH(&frame)),
            std::min<int64_t>(y + height, GST_VIDEO_INFO_HEIGHT(&frame))};
}

}  // namespace

// Adds the runs of `span` (its values just appended) that change the frame:
// stretches where the overlay is wholly transparent, of kSkip bytes or
// more, are left out, so that the empty surroundings of a text or the gaps
// between a canvas's items cost nothing.  Runs start and end on groups of
// four bytes from the span's start: whole pixels of 32-bit RGB, whole pairs
// of packed YUV.
void Preparer::add_runs(PreparedOverlay &prepared, const PreparedOverlay::Span &span) {
    constexpr uint32_t kUnit = 4, kSkip = 32;
    const auto unchanged = [&](uint32_t from) {
        const uint32_t to = std::min(from + kUnit, span.length);
        for (uint32_t i = from; i < to; ++i) {
            if (prepared.keep_[span.at + i] != 255 || prepared.premultiplied_[span.at + i] != 0) {
                return false;
            }
        }
        return true;
    };
    size_t write = span.at;
    uint32_t pos = 0;
    while (pos < span.length) {
        if (unchanged(pos)) {
            pos += kUnit;
            continue;
        }
        const uint32_t start = pos;
        uint32_t end = start, gap = 0;
        for (; pos < span.length && gap < kSkip; pos += kUnit) {
            if (unchanged(pos)) {
                gap += kUnit;
            } else {
                gap = 0;
                end = std::min(pos + kUnit, span.length);
            }
        }
        const uint32_t length = end - start;
        const size_t from = span.at + start;
        std::copy_n(prepared.premultiplied_.begin() + static_cast<std::ptrdiff_t>(from), length,
                    prepared.premultiplied_.begin() + static_cast<std::ptrdiff_t>(write));
        std::copy_n(prepared.keep_.begin() + static_cast<std::ptrdiff_t>(from), length,
                    prepared.keep_.begin() + static_cast<std::ptrdiff_t>(write));
        if (!prepared.straight_.empty()) {
            std::copy_n(prepared.straight_.begin() + static_cast<std::ptrdiff_t>(from), length,
                        prepared.straight_.begin() + static_cast<std::ptrdiff_t>(write));
        }
        prepared.spans_.push_back({span.plane, span.row, span.offset + start, length, write});
        write += length;
        pos = end;
    }
    prepared.premultiplied_.resize(write);
    prepared.keep_.resize(write);
    if (!prepared.straight_.empty()) {
        prepared.straight_.resize(write);
    }
}

std::optional<PreparedOverlay> Preparer::prepare(const uint32_t *argb, uint32_t width,
                                                 uint32_t height, uint32_t pitch, int64_t x,
                                                 int64_t y) {
    if (!handled_) {
        return std::nullopt;
    }
    const Covered part = covered_part(frame_, width, height, x, y);
    if (part.empty()) {
        return build(nullptr, 0, 0, 0, 0);
    }
    const uint32_t cw = part.width(), ch = part.height();
    // The covered pixels as [alpha, c0, c1, c2] bytes: A, Y, U, V for YUV
    // frames, A, R, G, B for RGB ones.
    std::vector<uint32_t> covered(size_t{cw} * ch);
    for (uint32_t row = 0; row < ch; ++row) {
        std::copy_n(argb + static_cast<size_t>(part.y0 - y + row) * pitch + (part.x0 - x), cw,
                    covered.data() + size_t{row} * cw);
    }
    std::vector<uint8_t> pixels(covered.size() * 4);
    if (yuv_) {
        if (!to_yuv(covered.data(), covered.size(), pixels.data())) {
            return std::nullopt;
        }
    } else {
        for (size_t i = 0; i < covered.size(); ++i) {
            const uint32_t w = covered[i];
            pixels[i * 4] = static_cast<uint8_t>(w >> 24);
            pixels[i * 4 + 1] = static_cast<uint8_t>(w >> 16);
            pixels[i * 4 + 2] = static_cast<uint8_t>(w >> 8);
            pixels[i * 4 + 3] = static_cast<uint8_t>(w);
        }
    }
    return build(pixels.data(), part.x0, part.y0, part.x1, part.y1);
}

std::optional<PreparedOverlay> Preparer::prepare_ayuv(const uint8_t *ayuv, uint32_t width,
                                                      uint32_t height, uint32_t stride, int64_t x,
                                                      int64_t y) {
    if (!handled_ || !yuv_) {
        return std::nullopt;
    }
    const Covered part = covered_part(frame_, width, height, x, y);
    if (part.empty()) {
        return build(nullptr, 0, 0, 0, 0);
    }
    const uint32_t cw = part.width(), ch = part.height();
    std::vector<uint8_t> pixels(size_t{cw} * ch * 4);
    for (uint32_t row = 0; row < ch; ++row) {
        std::copy_n(ayuv + static_cast<size_t>(part.y0 - y + row) * stride + (part.x0 - x) * 4,
                    size_t{cw} * 4, pixels.data() + size_t{row} * cw * 4);
    }
    return build(pixels.data(), part.x0, part.y0, part.x1, part.y1);
}

// The overlay from its covered pixels ([alpha, c0, c1, c2] bytes, rows of
// x1 - x0 pixels), which cover x0..x1 - 1 of rows y0..y1 - 1 (none: empty).
PreparedOverlay Preparer::build(const uint8_t *pixels, int64_t x0, int64_t y0, int64_t x1,
                                int64_t y1) const {
    PreparedOverlay prepared;
    prepared.format_ = GST_VIDEO_INFO_FORMAT(&frame_);
    prepared.width_ = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&frame_));
    prepared.height_ = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&frame_));
    if (x0 >= x1 || y0 >= y1) {
        return prepared;
    }
    const auto cw = static_cast<uint32_t>(x1 - x0);

    const std::vector<Component> parts = components(frame_.finfo);
    // Room for every plane's runs at once: a run a row, each as long as the
    // pixels of the row in that plane at most.
    const size_t most = size_t{cw} * static_cast<size_t>(y1 - y0) * 4;
    prepared.premultiplied_.reserve(most);
    prepared.keep_.reserve(most);
    if (!yuv_) {
        prepared.straight_.reserve(most);
    }
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&frame_); ++plane) {
        // The samples of each component whose site is a covered pixel, and
        // the bytes of a row they span together.
        struct Range {
            const Component *part;
            int64_t first, last;
        };
        std::vector<Range> ranges;
        int64_t lo = INT64_MAX, hi = 0, first_row = 0, last_row = -1;
        for (const Component &part : parts) {
            if (part.plane != plane) {
                continue;
            }
            const int64_t w_step = int64_t{1} << part.w_sub, h_step = int64_t{1} << part.h_sub;
            const int64_t first = (x0 + w_step - 1) >> part.w_sub, last = (x1 - 1) >> part.w_sub;
            first_row = (y0 + h_step - 1) >> part.h_sub;
            last_row = (y1 - 1) >> part.h_sub;
            if (first > last) {
                continue;
            }
            ranges.push_back({&part, first, last});
            lo = std::min<int64_t>(lo, part.offset + first * part.stride);
            hi = std::max<int64_t>(hi, part.offset + last * part.stride + 1);
        }
        if (ranges.empty()) {
            continue;
        }
        for (int64_t row = first_row; row <= last_row; ++row) {
            const PreparedOverlay::Span span{
                plane, static_cast<uint32_t>(row), static_cast<uint32_t>(lo),
                static_cast<uint32_t>(hi - lo), prepared.premultiplied_.size()};
            // Bytes between covered samples are kept as they are.
            prepared.premultiplied_.resize(span.at + span.length, 0);
            prepared.keep_.resize(span.at + span.length, 255);
            if (!yuv_) {
                prepared.straight_.resize(span.at + span.length, 0);
            }
            for (const Range &range : ranges) {
                const Component &part = *range.part;
                const size_t pixel_row = static_cast<size_t>((row << part.h_sub) - y0) * cw;
                const uint8_t *pixel =
                    &pixels[(pixel_row + static_cast<size_t>((range.first << part.w_sub) - x0)) *
                            4];
                const size_t pixel_step = size_t{4} << part.w_sub;
                const size_t first =
                    span.at + static_cast<size_t>(part.offset + range.first * part.stride - lo);
                uint16_t *premultiplied = &prepared.premultiplied_[first];
                uint8_t *keep = &prepared.keep_[first];
                const auto count = static_cast<size_t>(range.last - range.first + 1);
                // The alpha or padding byte of RGB: 255 weighted by alpha.
                const uint32_t value = part.value;
                for (size_t n = 0; n < count; ++n, pixel += pixel_step) {
                    const uint32_t alpha = pixel[0];
                    const uint32_t v = value == 0 ? 255 : pixel[value];
                    premultiplied[n * part.stride] = static_cast<uint16_t>(v * alpha);
                    keep[n * part.stride] = static_cast<uint8_t>(255 - alpha);
                }
                if (!yuv_) {
                    pixel = &pixels[(pixel_row + static_cast<size_t>(range.first - x0)) * 4];
                    uint8_t *straight = &prepared.straight_[first];
                    for (size_t n = 0; n < count; ++n, pixel += 4) {
                        straight[n * 4] = pixel[value];  // alpha itself for the alpha byte
                    }
                    if (value == 0) {
                        prepared.alpha_byte_ = part.offset;
                    }
                }
            }
            add_runs(prepared, span);
        }
    }
    // Held for as long as the overlay is shown: no room to spare.
    prepared.spans_.shrink_to_fit();
    prepared.premultiplied_.shrink_to_fit();
    prepared.keep_.shrink_to_fit();
    prepared.straight_.shrink_to_fit();
    return prepared;
}

}  // namespace camsim_blend
