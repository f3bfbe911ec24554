// A canvas drawing kept as the rectangles that hold its ink.  A canvas is
// drawn over a cleared buffer, so these rectangles copied over a cleared
// buffer of the same size are the drawing again, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zanthe::encoder {

class KeptCanvas {
  public:
    // The drawing in `pixels` (width x height, rows `width` pixels apart);
    // none when its rectangles would take more than `budget` bytes.
    static std::optional<KeptCanvas> of(const uint32_t *pixels, uint32_t width, uint32_t height,
                                        uint64_t budget);

    // Copies the drawing into a cleared buffer of the size it was kept from.
    void paint(uint32_t *pixels, uint32_t width, uint32_t height) const;

    uint64_t bytes() const { return pixels_.size() * sizeof(uint32_t); }

  private:
    struct Rectangle {
        uint32_t x, y, width, height;
    };

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<Rectangle> rectangles_;
    std::vector<uint32_t> pixels_;  // the rectangles' rows, one after another
};

}  // namespace zanthe::encoder
