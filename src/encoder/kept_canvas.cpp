// Finding the ink of a canvas drawing: runs of rows that hold ink, and in
// each run the spans of columns that do, apart from each other by a gap.
#include "encoder/kept_canvas.hpp"

#include <algorithm>
#include <cstring>

namespace zanthe::encoder {
namespace {

// Columns without ink that split a run of rows into two rectangles: fewer
// cost more rectangles than the pixels they spare.
constexpr uint32_t kColumnGap = 32;

// Most rows of a canvas are empty: they are read eight pixels at a time,
// in four independent words.
uint64_t word_at(const uint32_t *pixels) {
    uint64_t word;
    std::memcpy(&word, pixels, sizeof word);
    return word;
}

bool row_has_ink(const uint32_t *row, uint32_t width) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        a |= word_at(row + x);
        b |= word_at(row + x + 2);
        c |= word_at(row + x + 4);
        d |= word_at(row + x + 6);
    }
    uint64_t any = a | b | c | d;
    for (; x < width; ++x) {
        any |= row[x];
    }
    return any != 0;
}

}  // namespace

std::optional<KeptCanvas> KeptCanvas::of(const uint32_t *pixels, uint32_t width, uint32_t height,
                                         uint64_t budget) {
    KeptCanvas kept;
    kept.width_ = width;
    kept.height_ = height;
    std::vector<uint8_t> inked(width);
    uint64_t kept_bytes = 0;
    // Rows [top, bottom) hold ink; their inked columns are marked.
    const auto keep_run = [&](uint32_t top, uint32_t bottom) {
        for (uint32_t x = 0; x < width;) {
            if (inked[x] == 0) {
                ++x;
                continue;
            }
            uint32_t end = x + 1;
            for (uint32_t blank = 0; end < width && blank < kColumnGap; ++end) {
                blank = inked[end] != 0 ? 0 : blank + 1;
            }
            while (inked[end - 1] == 0) {
                --end;
            }
            const Rectangle rectangle{x, top, end - x, bottom - top};
            kept_bytes += uint64_t{rectangle.width} * rectangle.height * sizeof(uint32_t);
            if (kept_bytes > budget) {
                return false;
            }
            kept.rectangles_.push_back(rectangle);
            for (uint32_t y = top; y < bottom; ++y) {
                const uint32_t *row = pixels + uint64_t{y} * width + x;
                kept.pixels_.insert(kept.pixels_.end(), row, row + rectangle.width);
            }
            x = end;
        }
        return true;
    };
    bool in_run = false;
    uint32_t top = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t *row = pixels + uint64_t{y} * width;
        if (row_has_ink(row, width)) {
            if (!in_run) {
                in_run = true;
                top = y;
                std::fill(inked.begin(), inked.end(), 0);
            }
            for (uint32_t x = 0; x < width; ++x) {
                inked[x] |= row[x] != 0 ? 1 : 0;
            }
            continue;
        }
        if (in_run) {
            if (!keep_run(top, y)) {
                return std::nullopt;
            }
            in_run = false;
        }
    }
    if (in_run && !keep_run(top, height)) {
        return std::nullopt;
    }
    return kept;
}

void KeptCanvas::paint(uint32_t *pixels, uint32_t width, uint32_t height) const {
    if (width != width_ || height != height_) {
        return;  // kept from another size: nothing of it fits
    }
    const uint32_t *from = pixels_.data();
    for (const Rectangle &rectangle : rectangles_) {
        for (uint32_t y = rectangle.y; y < rectangle.y + rectangle.height; ++y) {
            std::memcpy(pixels + uint64_t{y} * width + rectangle.x, from,
                        rectangle.width * sizeof(uint32_t));
            from += rectangle.width;
        }
    }
}

}  // namespace zanthe::encoder
