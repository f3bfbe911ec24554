// Owners of the text renderer's objects, so that every path releases what it
// made.  Render contexts and shapes are movable: a record that lives longer
// than one call (an encoder's per-text context) can keep one.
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
    RenderContext() = default;
    explicit RenderContext(int32_t format) {
        const uint32_t *palette = nullptr;
        int32_t first_index = 0;
        palette_get_default_argb(&palette, &first_index);
        context_ = glyphcast_init(format, 16, 0, palette);
    }
    // Takes over a context made elsewhere.
    static RenderContext adopt(glyphcast_context *context) {
        RenderContext owner;
        owner.context_ = context;
        return owner;
    }
    RenderContext(const RenderContext &) = delete;
    RenderContext &operator=(const RenderContext &) = delete;
    RenderContext(RenderContext &&other) noexcept : context_(other.release()) {}
    RenderContext &operator=(RenderContext &&other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~RenderContext() { reset(); }

    glyphcast_context *get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }
    glyphcast_context *release() { return std::exchange(context_, nullptr); }
    void reset(glyphcast_context *context = nullptr) {
        if (context_ != nullptr) {
            glyphcast_destroy(context_);
        }
        context_ = context;
    }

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
    explicit Shape(glyphcast_shape *shape) : shape_(shape) {}
    Shape(const Shape &) = delete;
    Shape &operator=(const Shape &) = delete;
    Shape(Shape &&other) noexcept : shape_(other.release()) {}
    Shape &operator=(Shape &&other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Shape() { reset(); }

    void reset(glyphcast_shape *shape = nullptr) {
        if (shape_ != nullptr) {
            glyphcast_free_shape(shape_);
        }
        shape_ = shape;
    }
    glyphcast_shape *get() const { return shape_; }
    glyphcast_shape *operator->() const { return shape_; }
    glyphcast_shape *release() { return std::exchange(shape_, nullptr); }
    explicit operator bool() const { return shape_ != nullptr; }

  private:
    glyphcast_shape *shape_ = nullptr;
};

}  // namespace zanthe
