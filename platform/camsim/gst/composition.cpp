/*
 * Turns the layers a driver lists for a frame into a GStreamer overlay composition and draws that
 * onto the frame. Once reset() has fixed the frame's format and sizes, each update() matches the
 * layers against the entries of the frame before, sends new or changed ones through convert(),
 * pixel_buffer() and, for YUV frames, converter(), and has place() position them. Unchanged input
 * gives back the same composition. blend() works on the entries and the composition the last
 * update() left, so it has to follow it.
 */
#include "composition.hpp"

#include <algorithm>
#include <cstring>

#include "placement.hpp"

namespace camsim_gst {

namespace {

// Converters kept at most (the least recently used goes first).
constexpr size_t kConverters = 16;

// The pixels of these formats depend on the palette too, so update() makes it part of what it
// compares for them alone.
bool palette_format(uint32_t driver_format) {
    return driver_format == CAMSIM_FMT_R4 || driver_format == CAMSIM_FMT_R8;
}

// Pixels of an overlay read at a time (whole rows, at least one): an
// overlay as large as the frame (a canvas) is never held whole, only its
// visible part; smaller ones are read at once.
constexpr uint32_t kBandPixels = 256 * 1024;

}  // namespace

GstPtr<GstVideoOverlayComposition> at_render_size(GstVideoOverlayComposition *composition) {
    GstPtr<GstVideoOverlayComposition> drawn(gst_video_overlay_composition_new(nullptr));
    for (guint i = 0; i < gst_video_overlay_composition_n_rectangles(composition); ++i) {
        GstVideoOverlayRectangle *rectangle =
            gst_video_overlay_composition_get_rectangle(composition, i);
        gint x = 0, y = 0;
        guint width = 0, height = 0;
        gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &width, &height);
        // The scaled pixels belong to the source rectangle. The new one takes its own reference,
        // and adding it to the composition takes another, so at_size can let go at the end of each
        // turn.
        GstPtr<GstVideoOverlayRectangle> at_size(gst_video_overlay_rectangle_new_raw(
            gst_video_overlay_rectangle_get_pixels_raw(rectangle,
                                                       GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE),
            x, y, width, height, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE));
        gst_video_overlay_composition_add_rectangle(drawn.get(), at_size.get());
    }
    return drawn;
}

void Composition::reset(const GstVideoInfo &frame, uint32_t source_width, uint32_t source_height) {
    width_ = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&frame));
    height_ = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&frame));
    source_width_ = source_width != 0 ? source_width : width_;
    source_height_ = source_height != 0 ? source_height : height_;
    yuv_ = GST_VIDEO_INFO_IS_YUV(&frame);
    colorimetry_ = frame.colorimetry;
    preparer_.reset();
    if (camsim_blend::handles(GST_VIDEO_INFO_FORMAT(&frame))) {
        preparer_ = std::make_unique<camsim_blend::Preparer>(frame);
        // handles() looked at the format alone; the preparer can still turn down this frame
        // description, and a null preparer_ sends blend() to GStreamer's blend.
        if (!preparer_->handled()) {
            preparer_.reset();
        }
    }
    // Converters are looked up by size alone but are made for one frame description's colorimetry,
    // so none may outlive it.
    converters_.clear();
    entries_.clear();
    composition_.reset();
    drawn_.reset();
}

// False means that rows or a buffer could not be had; true with null pixels means a fully
// transparent overlay. update() drops the first and keeps the second, so an unchanged invisible
// overlay is not read again.
bool Composition::convert(const DriverView &driver, const camsim_layer &layer,
                          const uint32_t palette[CAMSIM_PALETTE_SIZE], Entry *entry) {
    entry->pixels.reset();
    entry->rectangle.reset();
    entry->prepared.reset();
    entry->to_prepare = false;
    const uint32_t w = layer.info.width, h = layer.info.height;
    // The rows a band at a time, each band read once.
    uint32_t held_first = 0, held_rows = 0;
    // Loads the band starting at y when y is not held. For 1920 x 1080 a band is 262144 / 1920 =
    // 136 rows, and a scan from the top ends with an eighth band of 128. The returned pointer is
    // good only until a call loads another band.
    const RowAt row_at = [&](uint32_t y) -> const uint32_t * {
        if (y < held_first || y >= held_first + held_rows) {
            held_first = y;
            held_rows = std::min(std::max(kBandPixels / std::max(w, 1u), 1u), h - y);
            if (!driver.rows(layer, palette, held_first, held_rows, &argb_)) {
                // Marks the band as empty, so a later call reads again instead of returning what a
                // failed read left.
                held_rows = 0;
                return nullptr;
            }
        }
        return argb_.data() + static_cast<size_t>(y - held_first) * w;
    };
    // The smallest box around every pixel that is not fully transparent.
    uint32_t left = w, right = 0, top = h, bottom = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t *row = row_at(y);
        if (row == nullptr) {
            return false;
        }
        uint32_t first = 0;
        while (first < w && (row[first] >> 24) == 0) {
            ++first;
        }
        if (first == w) {
            continue;
        }
        uint32_t last = w - 1;
        // Needs no lower bound: the pixel at `first` is not transparent and stops it at the
        // latest.
        while ((row[last] >> 24) == 0) {
            --last;
        }
        // left and top are inclusive, right and bottom exclusive: visible pixels in columns 3 to 7
        // give left 3, right 8 and a width of 5.
        left = std::min(left, first);
        right = std::max(right, last + 1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    ++conversions_;
    // Without a visible pixel left is still w and right still 0. An overlay of no width or height
    // ends here too.
    if (left >= right) {
        return true;  // nothing to draw
    }
    const uint32_t cw = right - left, ch = bottom - top;
    // Walks the visible rows a second time. An overlay that fits in one band is still held; a
    // larger one may have its bands loaded again.
    GstPtr<GstBuffer> pixels = pixel_buffer(cw, ch, left, top, row_at);
    if (!pixels) {
        return false;
    }
    entry->pixels = std::move(pixels);
    entry->crop_x = left;
    entry->crop_y = top;
    entry->crop_width = cw;
    entry->crop_height = ch;
    return true;
}

// The part (left, top, width, height) of an overlay's pixels as a buffer
// for an overlay rectangle: ARGB, or AYUV in the frame's colorimetry for YUV
// frames.
GstPtr<GstBuffer> Composition::pixel_buffer(uint32_t width, uint32_t height, uint32_t left,
                                            uint32_t top, const RowAt &row_at) {
    GstVideoInfo argb_info;
    gst_video_info_set_format(&argb_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, width, height);
    GstPtr<GstBuffer> argb(gst_buffer_new_allocate(nullptr, argb_info.size, nullptr));
    {
        MappedFrame frame(argb_info, argb.get(), GST_MAP_WRITE);
        if (!frame) {
            return nullptr;
        }
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t *row = row_at(top + y);
            if (row == nullptr) {
                return nullptr;
            }
            // ARGB words in memory are B, G, R, A: the composition's own format.
            std::memcpy(frame.row(0, y), row + left, static_cast<size_t>(width) * 4);
        }
    }
    if (!yuv_) {
        // gst_video_overlay_rectangle_new_raw learns the pixels' format and size from this meta,
        // so update() could make no rectangle without it.
        gst_buffer_add_video_meta(argb.get(), GST_VIDEO_FRAME_FLAG_NONE,
                                  GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, width, height);
        return argb;
    }
    GstVideoInfo ayuv_info;
    gst_video_info_set_format(&ayuv_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, width, height);
    // Has to be set before converter() sees the info: gst_video_info_set_format picks a YUV
    // colorimetry by picture size, so a small overlay in an HD frame could get another matrix than
    // the frame.
    ayuv_info.colorimetry = colorimetry_;
    GstPtr<GstBuffer> ayuv(gst_buffer_new_allocate(nullptr, ayuv_info.size, nullptr));
    {
        MappedFrame in(argb_info, argb.get(), GST_MAP_READ);
        MappedFrame out(ayuv_info, ayuv.get(), GST_MAP_WRITE);
        GstVideoConverter *to_ayuv = converter(argb_info, ayuv_info);
        if (!in || !out || to_ayuv == nullptr) {
            return nullptr;
        }
        gst_video_converter_frame(to_ayuv, in.get(), out.get());
    }
    gst_buffer_add_video_meta(ayuv.get(), GST_VIDEO_FRAME_FLAG_NONE,
                              GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, width, height);
    return ayuv;
}

// The list is ordered by use, latest first. Size is enough as a key because formats and
// colorimetry stay the same between two resets. The result stays owned here and may be freed by
// the next call; it is null when GStreamer makes none.
GstVideoConverter *Composition::converter(const GstVideoInfo &from, const GstVideoInfo &to) {
    const auto width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&from));
    const auto height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&from));
    if (height == 1) {
        // A converter reused for pictures of one row hands back what its
        // line cache kept of the last one: a fresh one each time.
        one_row_.reset(gst_video_converter_new(const_cast<GstVideoInfo *>(&from),
                                               const_cast<GstVideoInfo *>(&to), nullptr));
        return one_row_.get();
    }
    auto found = std::find_if(converters_.begin(), converters_.end(), [&](const SizedConverter &c) {
        return c.width == width && c.height == height;
    });
    if (found == converters_.end()) {
        std::unique_ptr<GstVideoConverter, ConverterRelease> made(gst_video_converter_new(
            const_cast<GstVideoInfo *>(&from), const_cast<GstVideoInfo *>(&to), nullptr));
        if (!made) {
            return nullptr;
        }
        if (converters_.size() == kConverters) {
            converters_.pop_back();
        }
        converters_.insert(converters_.begin(), {width, height, std::move(made)});
    } else if (found != converters_.begin()) {
        // Moves the one found to the front and keeps the order of the rest: A B C with C found
        // becomes C A B. pop_back() relies on this order to drop the least recently used.
        std::rotate(converters_.begin(), found, found + 1);
    }
    return converters_.front().converter.get();
}

// Where the driver draws the visible part of the overlay: the compositor's
// own placement, in the source picture for a source overlay.
Composition::Rect Composition::place(const camsim_layer &layer, const Entry &entry) const {
    const bool source = layer.source != 0;
    const int64_t picture_width = source ? source_width_ : width_;
    const int64_t picture_height = source ? source_height_ : height_;
    const camsim::Placement at = camsim::place(layer.info, static_cast<uint32_t>(picture_width),
                                               static_cast<uint32_t>(picture_height));
    // Crop offsets count overlay pixels, so they are scaled as well: left 100, crop_x 3 and scale
    // 2 give x 106.
    Rect rect{at.left + entry.crop_x * at.scale, at.top + entry.crop_y * at.scale,
              entry.crop_width * at.scale, entry.crop_height * at.scale};
    if (source && (picture_width != width_ || picture_height != height_)) {
        // The source picture is scaled to the frame, its overlays with it.
        const int64_t right = (rect.x + rect.width) * width_ / picture_width;
        const int64_t bottom = (rect.y + rect.height) * height_ / picture_height;
        // Only now may x and y change, as right and bottom needed the unscaled ones. Scaling edges
        // instead of sizes avoids gaps: from 1920 to 1280, x 101 and width 10 give edges 67 and
        // 74, so width 7, where the width alone would round to 6.
        rect.x = rect.x * width_ / picture_width;
        rect.y = rect.y * height_ / picture_height;
        // Both edges can round to the same pixel: at that ratio x 102 and width 1 give 68 and 68.
        // The overlay then still gets one pixel.
        rect.width = std::max<int64_t>(1, right - rect.x);
        rect.height = std::max<int64_t>(1, bottom - rect.y);
    }
    return rect;
}

// The entry's rectangle for the camera's blend, from the very pixels
// GStreamer's blend would take (ARGB, or AYUV in the frame's colorimetry),
// scaled to the size drawn as it would scale them.
std::optional<camsim_blend::PreparedOverlay> Composition::prepare(const Entry &entry) {
    // Borrowed from the rectangle, so not released here. These pixels are already at render size,
    // which is why the info below takes its size from rect and not from the crop.
    GstBuffer *pixels = gst_video_overlay_rectangle_get_pixels_raw(
        entry.rectangle.get(), GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
    GstVideoInfo info;
    gst_video_info_set_format(
        &info,
        yuv_ ? GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV : GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
        static_cast<guint>(entry.rect.width), static_cast<guint>(entry.rect.height));
    MappedFrame frame(info, pixels, GST_MAP_READ);
    if (!frame) {
        return std::nullopt;
    }
    const auto width = static_cast<uint32_t>(entry.rect.width);
    const auto height = static_cast<uint32_t>(entry.rect.height);
    const auto stride = static_cast<uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0));
    if (yuv_) {
        return preparer_->prepare_ayuv(frame.row(0, 0), width, height, stride, entry.rect.x,
                                       entry.rect.y);
    }
    return preparer_->prepare(reinterpret_cast<const uint32_t *>(frame.row(0, 0)), width, height,
                              stride / 4, entry.rect.x, entry.rect.y);
}

// Entries move from entries_ to next_ in the order of the layers, which is also the drawing order.
// The result is good until the next update() or reset().
GstVideoOverlayComposition *Composition::update(const DriverView &driver,
                                                const camsim_layer *layers, int count,
                                                const uint32_t palette[CAMSIM_PALETTE_SIZE],
                                                LayerChoice choice) {
    // Made in a vector kept from frame to frame: no allocation a frame.
    std::vector<Entry> &next = next_;
    next.clear();
    // A negative count would turn into a huge size here; it is treated as no layers.
    next.reserve(static_cast<size_t>(std::max(count, 0)));
    bool changed = false;
    size_t kept = 0;  // entries of the last frame found again, in order
    for (int i = 0; i < count; ++i) {
        const camsim_layer &layer = layers[i];
        if (!(layer.source != 0 ? choice.source : choice.stream)) {
            continue;
        }
        Content content{layer.info.displayed_buffer,
                        layer.info.submit_count,
                        layer.info.width,
                        layer.info.height,
                        layer.info.pitch,
                        layer.info.driver_format,
                        {}};
        if (palette_format(layer.info.driver_format)) {
            // The size is taken from the member because `palette` is a pointer here. For other
            // formats the member stays zero, so a palette change does not touch them.
            std::memcpy(content.palette, palette, sizeof content.palette);
        }
        auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
            return e.generation == layer.generation && e.generation != 0;
        });
        Entry entry;
        if (found != entries_.end() && found->content == content) {
            entry = std::move(*found);
            // The move leaves the old entry's generation and content in place but its pointers
            // empty. Without the zero, a second layer of the same generation would match that
            // emptied entry.
            found->generation = 0;  // taken
            // Finds removals and reorderings: after A B C, a list of A C finds C at index 2 with
            // kept at 1. If only the tail is gone, as in A B, the count after the loop tells.
            changed = changed || static_cast<size_t>(found - entries_.begin()) != kept;
            ++kept;
        } else {
            changed = true;
            entry.generation = layer.generation;
            entry.content = content;
            if (!convert(driver, layer, palette, &entry)) {
                continue;  // gone meanwhile: the next frame lists it no more
            }
        }
        if (entry.pixels) {
            // Done for kept entries too, since position is not part of Content: a moved overlay
            // gets a new rectangle around the same pixels.
            const Rect rect = place(layer, entry);
            const bool outside = rect.x >= width_ || rect.y >= height_ ||
                                 rect.x + rect.width <= 0 || rect.y + rect.height <= 0;
            if (outside) {
                // The pixels stay, so an overlay that comes back into the frame needs no
                // conversion. One that was already outside changes nothing.
                changed = changed || entry.rectangle != nullptr;
                entry.rectangle.reset();
                entry.prepared.reset();
                entry.to_prepare = false;
                entry.rect = rect;
            } else if (!entry.rectangle || !(rect == entry.rect)) {
                // The last composition still holds the old rectangle, so a move makes a new one
                // instead of altering it.
                entry.rectangle.reset(gst_video_overlay_rectangle_new_raw(
                    entry.pixels.get(), static_cast<gint>(rect.x), static_cast<gint>(rect.y),
                    static_cast<guint>(rect.width), static_cast<guint>(rect.height),
                    GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE));
                entry.rect = rect;
                entry.prepared.reset();
                entry.to_prepare = preparer_ != nullptr;
                changed = true;
            }
        }
        next.push_back(std::move(entry));
    }
    changed = changed || kept != entries_.size();
    entries_.swap(next);
    next.clear();  // what the last frame had and this one has not
    // drawn_ stays as well, so blending an unchanged composition scales nothing.
    if (!changed) {
        return composition_.get();
    }
    composition_.reset();
    drawn_.reset();
    for (const Entry &entry : entries_) {
        if (!entry.rectangle) {
            continue;
        }
        // Made with the first rectangle, so it stays null when no overlay is visible.
        if (!composition_) {
            composition_.reset(gst_video_overlay_composition_new(entry.rectangle.get()));
        } else {
            gst_video_overlay_composition_add_rectangle(composition_.get(), entry.rectangle.get());
        }
    }
    ++compositions_;
    return composition_.get();
}

bool Composition::blend(GstVideoFrame *frame) {
    if (preparer_) {
        blended_.clear();
        bool all = true;
        for (Entry &entry : entries_) {
            if (!entry.rectangle) {
                continue;
            }
            if (entry.to_prepare) {
                // Cleared before the attempt, so a failed preparation is not repeated every frame;
                // it waits for a new rectangle.
                entry.to_prepare = false;
                entry.prepared = prepare(entry);
                ++preparations_;
            }
            // One overlay without a prepared form sends the whole frame to GStreamer's blend, so
            // the two never share a frame's overlays and the drawing order holds.
            all = all && entry.prepared.has_value();
            blended_.push_back(entry.prepared ? &*entry.prepared : nullptr);
        }
        if (all && camsim_blend::blend(blended_, frame)) {
            return true;
        }
    }
    // Made only when first needed, so frames the camera's blend draws don't pay for it.
    if (!drawn_) {
        drawn_ = at_render_size(composition_.get());
    }
    return gst_video_overlay_composition_blend(drawn_.get(), frame) != FALSE;
}

}  // namespace camsim_gst
