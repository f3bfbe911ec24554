// What a stream context keeps of the canvases and pictures it drew.  Every
// refresh makes new driver overlays for them; one whose content is what the
// context drew before gets that drawing copied into its buffer instead of
// being drawn again.  What determines the pixels is the key: a canvas's
// size, scale and drawn texts (their bytes, positions, anchors, font sizes
// and colours as drawn); a picture's kind, path, file (device, inode, size,
// modification and status change times), sizes and scaling.  The driver sees the same requests
// in the same order and the same bytes as when the content is drawn anew.
// A stream context's own thread is the only user.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "encoder/kept_canvas.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

// Loads the picture of `entry` into `buffer` for the stream, as the static
// set-up does: ovl_load_and_scale_image for a scalable one, ovl_load_image
// for a plain one.
int load_picture_file(const overlay_entry &entry, const overlay_stream_context &context,
                      void *buffer);

class RenderingCache {
  public:
    // Draws the canvas of `entry` (overlay `handle`) into its driver
    // overlay: as oc_render_composed_text does, or with the kept drawing of
    // the same texts.  The result is oc_render_composed_text's.
    int draw_canvas(int32_t handle, const overlay_entry &entry,
                    const overlay_stream_context &context);

    // Fills `buffer` (fetched for the overlay of picture `handle`, `size`
    // bytes) with the picture of `entry`: as load_picture_file does, or with
    // the bytes kept from loading the same file at the same sizes.
    int load_picture(int32_t handle, const overlay_entry &entry,
                     const overlay_stream_context &context, void *buffer, uint64_t size);

    // Renderings kept and the bytes they hold.
    size_t count() const { return kept_.size(); }
    uint64_t bytes() const;

  private:
    using Rendering = std::variant<KeptCanvas, std::vector<uint8_t>>;
    struct Kept {
        int32_t handle;  // of the overlay drawn: a newer rendering replaces it
        std::string key;
        Rendering rendering;
        uint64_t used = 0;

        uint64_t bytes() const;
    };

    const Kept *find(const std::string &key);
    // Keeps a rendering of overlay `handle` within the context's budget in
    // place of the overlay's older one, dropping the least recently used
    // ones to make room; memory short, it is not kept.
    void keep(int32_t handle, std::string key, Rendering rendering, uint64_t budget) noexcept;

    std::vector<Kept> kept_;
    uint64_t clock_ = 0;
};

}  // namespace zanthe::encoder
