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

// Owns one object of the renderer, released with `Release` (null: none).
template <typename T, void (*Release)(T *)>
class RendererObject {
  public:
    RendererObject() = default;
    explicit RendererObject(T *object) : object_(object) {}
    RendererObject(const RendererObject &) = delete;
    RendererObject &operator=(const RendererObject &) = delete;
    RendererObject(RendererObject &&other) noexcept : object_(other.release()) {}
    RendererObject &operator=(RendererObject &&other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~RendererObject() { reset(); }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T *release() { return std::exchange(object_, nullptr); }
    void reset(T *object = nullptr) {
        if (object_ != nullptr) {
            Release(object_);
        }
        object_ = object;
    }

  private:
    T *object_ = nullptr;
};

// A render context with the default palette; empty when the renderer refused.
class RenderContext : public RendererObject<glyphcast_context, glyphcast_destroy> {
  public:
    RenderContext() = default;
    explicit RenderContext(int32_t format) : RendererObject(make(format)) {}

  private:
    static glyphcast_context *make(int32_t format) {
        const uint32_t *palette = nullptr;
        int32_t first_index = 0;
        palette_get_default_argb(&palette, &first_index);
        return glyphcast_init(format, 16, 0, palette);
    }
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
using Shape = RendererObject<glyphcast_shape, glyphcast_free_shape>;

}  // namespace zanthe
