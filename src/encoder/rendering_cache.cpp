// The renderings a stream context keeps (see rendering_cache.hpp).  A miss
// draws or loads through the library's own calls, which hand what they put
// into the buffer to the cache before the buffer is submitted.
#include "encoder/rendering_cache.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "overlays/canvas_drawing.hpp"
#include "overlays/picture_capture.hpp"
#include "overlays/picture_snapshot.hpp"

namespace zanthe::encoder {
namespace {

// Renderings a context keeps: two full pictures of its stream, at least
// 1 MiB.
uint64_t budget_of(const overlay_stream_context &context) {
    const uint64_t frames = uint64_t{2} * context.width * context.height * sizeof(uint32_t);
    return std::max<uint64_t>(frames, uint64_t{1} << 20);
}

// A key: the values that determine a rendering, byte for byte (floats by
// their bits).
class Key {
  public:
    explicit Key(char kind) { key_.push_back(kind); }

    template <typename T>
    void add(T value) {
        key_.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    // A bounded string, with its length.
    void add_text(const char *text, size_t limit) {
        const size_t length = strnlen(text, limit);
        add(length);
        key_.append(text, length);
    }

    std::string take() { return std::move(key_); }

  private:
    std::string key_;
};

// Key of a canvas drawing (an exception when memory is short).
std::string canvas_key(const overlay_entry &entry, const overlay_stream_context &context) {
    Key key('C');
    key.add(entry.desc.width);
    key.add(entry.desc.height);
    key.add(canvas::scale_of(&context));
    canvas::CanvasTexts texts;
    canvas::texts_of(entry, texts);
    for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
        if (!canvas::item_drawn(entry.payload.composed, i)) {
            continue;
        }
        // The element as the renderer gets it: colours already converted.
        const glyphcast_element &element = texts.elements[i];
        key.add(i);
        key.add(element.x);
        key.add(element.y);
        key.add(element.anchor_x);
        key.add(element.anchor_y);
        key.add(element.font_size);
        key.add(element.text_color);
        key.add(element.outline_color);
        key.add(element.background_color);
        key.add_text(element.text, OVERLAY_TEXT_SIZE);
    }
    return key.take();
}

// Key of a picture load (an exception when memory is short).
std::string picture_key(const overlay_entry &entry, const overlay_stream_context &context,
                        const FileIdentity &file) {
    Key key('P');
    key.add(entry.type);
    key.add_text(entry.payload.image.path, OVERLAY_TEXT_SIZE);
    key.add(file.device);
    key.add(file.inode);
    key.add(file.size);
    key.add(file.modified_seconds);
    key.add(file.modified_nanoseconds);
    key.add(file.changed_seconds);
    key.add(file.changed_nanoseconds);
    key.add(entry.desc.width);
    key.add(entry.desc.height);
    key.add(entry.desc.buffer_size);
    if (entry.type == OVERLAY_TYPE_SCALABLE_IMAGE) {
        key.add(context.width);
        key.add(context.height);
        key.add(context.image_scale_width);
        key.add(context.image_scale_height);
    }
    return key.take();
}

// Takes the drawing of the canvas's texts before it is submitted.
class CanvasKeeper final : public canvas::CanvasSink {
  public:
    explicit CanvasKeeper(uint64_t budget) : budget_(budget) {}
    void drawn(const uint32_t *pixels, uint32_t width, uint32_t height) override {
        try {
            kept = KeptCanvas::of(pixels, width, height, budget_);
        } catch (...) {
            kept.reset();  // memory is short: the drawing is not kept
        }
    }
    std::optional<KeptCanvas> kept;

  private:
    uint64_t budget_;
};

// Draws a kept canvas into the cleared buffer.
class KeptFill final : public canvas::CanvasFill {
  public:
    explicit KeptFill(const KeptCanvas &kept) : kept_(kept) {}
    void fill(uint32_t *pixels, uint32_t width, uint32_t height) override {
        kept_.paint(pixels, width, height);
    }

  private:
    const KeptCanvas &kept_;
};

// Takes the bytes a picture load wrote and the file they came from.
class PictureKeeper final : public PictureSink {
  public:
    explicit PictureKeeper(uint64_t budget) : budget_(budget) {}
    void loaded(const FileIdentity &from, const void *bytes, uint64_t size) override {
        if (size > budget_) {
            return;
        }
        try {
            const auto *first = static_cast<const uint8_t *>(bytes);
            kept.assign(first, first + size);
            file = from;
        } catch (...) {
            file.reset();  // memory is short: the picture is not kept
        }
    }
    std::optional<FileIdentity> file;
    std::vector<uint8_t> kept;

  private:
    uint64_t budget_;
};

}  // namespace

int load_picture_file(const overlay_entry &entry, const overlay_stream_context &context,
                      void *buffer) {
    if (entry.type == OVERLAY_TYPE_SCALABLE_IMAGE) {
        return ovl_load_and_scale_image(context.fd, &entry, context.width, context.height,
                                        context.image_scale_width, context.image_scale_height,
                                        buffer);
    }
    return ovl_load_image(context.fd, &entry, buffer);
}

int RenderingCache::draw_canvas(int32_t handle, const overlay_entry &entry,
                                const overlay_stream_context &context) {
    std::string key;
    try {
        key = canvas_key(entry, context);
    } catch (...) {
        return oc_render_composed_text(&entry, &context);  // memory is short: nothing kept
    }
    if (const Kept *kept = find(key); kept != nullptr) {
        KeptFill fill(std::get<KeptCanvas>(kept->rendering));
        return canvas::draw_canvas(&entry, fill);
    }
    const uint64_t budget = budget_of(context);
    CanvasKeeper keeper(budget);
    int result = 0;
    {
        const canvas::CanvasCapture capture(keeper);
        result = oc_render_composed_text(&entry, &context);
    }
    if (result == 0 && keeper.kept) {
        keep(handle, std::move(key), std::move(*keeper.kept), budget);
    }
    return result;
}

int RenderingCache::load_picture(int32_t handle, const overlay_entry &entry,
                                 const overlay_stream_context &context, void *buffer,
                                 uint64_t size) {
    // Only a load through a private copy of the file tells which file it
    // read (the copy needs the buffer's size).
    const std::optional<FileIdentity> file = identity_of(entry.payload.image.path);
    if (entry.desc.buffer_size == 0 || !file) {
        return load_picture_file(entry, context, buffer);
    }
    try {
        if (const Kept *kept = find(picture_key(entry, context, *file)); kept != nullptr) {
            const auto &bytes = std::get<std::vector<uint8_t>>(kept->rendering);
            if (bytes.size() <= size) {
                std::memcpy(buffer, bytes.data(), bytes.size());
                return 0;
            }
        }
    } catch (...) {
        return load_picture_file(entry, context, buffer);  // memory is short: nothing kept
    }
    const uint64_t budget = budget_of(context);
    PictureKeeper keeper(budget);
    int result = 0;
    {
        const PictureCapture capture(keeper);
        result = load_picture_file(entry, context, buffer);
    }
    if (result != 0 || !keeper.file) {
        return result;
    }
    try {
        // Kept under the file the load read, which may be newer than the
        // one asked about above.
        keep(handle, picture_key(entry, context, *keeper.file), std::move(keeper.kept), budget);
    } catch (...) {
        // memory is short: the picture is not kept
    }
    return result;
}

uint64_t RenderingCache::bytes() const {
    uint64_t total = 0;
    for (const Kept &kept : kept_) {
        total += kept.bytes();
    }
    return total;
}

uint64_t RenderingCache::Kept::bytes() const {
    if (const auto *canvas = std::get_if<KeptCanvas>(&rendering)) {
        return canvas->bytes() + key.size();
    }
    return std::get<std::vector<uint8_t>>(rendering).size() + key.size();
}

const RenderingCache::Kept *RenderingCache::find(const std::string &key) {
    for (Kept &kept : kept_) {
        if (kept.key == key) {
            kept.used = ++clock_;
            return &kept;
        }
    }
    return nullptr;
}

void RenderingCache::keep(int32_t handle, std::string key, Rendering rendering,
                          uint64_t budget) noexcept {
    Kept fresh{handle, std::move(key), std::move(rendering), ++clock_};
    const uint64_t needed = fresh.bytes();
    if (needed > budget) {
        return;
    }
    std::erase_if(kept_, [&](const Kept &kept) { return kept.handle == handle; });
    uint64_t held = bytes();
    while (!kept_.empty() && held + needed > budget) {
        const auto oldest =
            std::min_element(kept_.begin(), kept_.end(),
                             [](const Kept &a, const Kept &b) { return a.used < b.used; });
        held -= oldest->bytes();
        kept_.erase(oldest);
    }
    try {
        kept_.push_back(std::move(fresh));
    } catch (...) {
        // memory is short: the rendering is not kept
    }
}

}  // namespace zanthe::encoder
