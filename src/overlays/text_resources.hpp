// Owners of the text renderer's objects, so that every path of a text call
// releases what it made.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "glyphcast.h"
#include "zanthe.h"

namespace zanthe {

// A render context with the default palette; empty when the renderer refused.
class RenderContext {
  public:
    explicit RenderContext(int32_t format) {
        const uint32_t *palette = nullptr;
        int32_t first_index = 0;
        palette_get_default_argb(&palette, &first_index);
        context_ = glyphcast_init(format, 16, 0, palette);
    }
    RenderContext(const RenderContext &) = delete;
    RenderContext &operator=(const RenderContext &) = delete;
    ~RenderContext() { glyphcast_destroy(context_); }

    glyphcast_context *get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

  private:
    glyphcast_context *context_ = nullptr;
};

// The heap lines of glyphcast_split_into_lines: every line, then the array,
// also after a failed split.
class LineArray {
  public:
    LineArray() = default;
    LineArray(const LineArray &) = delete;
    LineArray &operator=(const LineArray &) = delete;
    ~LineArray() {
        if (lines_ != nullptr) {
            for (int32_t i = 0; i < count_; ++i) {
                std::free(lines_[i]);
            }
            std::free(lines_);
        }
    }

    // Returns the renderer's result.
    int32_t split(const char *text) { return glyphcast_split_into_lines(&lines_, &count_, text); }
    char **lines() const { return lines_; }
    int32_t count() const { return count_; }

  private:
    char **lines_ = nullptr;
    int32_t count_ = 0;
};

// A laid-out text; outlives its context.
class Shape {
  public:
    Shape() = default;
    Shape(const Shape &) = delete;
    Shape &operator=(const Shape &) = delete;
    ~Shape() { glyphcast_free_shape(shape_); }

    void reset(glyphcast_shape *shape) {
        glyphcast_free_shape(shape_);
        shape_ = shape;
    }
    glyphcast_shape *get() const { return shape_; }
    explicit operator bool() const { return shape_ != nullptr; }

  private:
    glyphcast_shape *shape_ = nullptr;
};

}  // namespace zanthe
