#include "overlay_api.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "png_convert.hpp"
#include "registry_access.hpp"
#include "zanthe.h"

namespace zanthe_camera::web {

namespace {

constexpr size_t kMaxTextBytes = OVERLAY_TEXT_SIZE - 1;
constexpr int kDefaultFontSize = 32;
constexpr const char *kDefaultClock = "%Y-%m-%d %H:%M:%S";
constexpr int32_t kMaxPriority = 1000;

bool has_modifier(const std::string &text) {
    return text.find_first_of("%#") != std::string::npos;
}

const char *type_word(uint32_t type) {
    switch (type) {
        case OVERLAY_TYPE_RAW:
            return "raw";
        case OVERLAY_TYPE_TEXT:
            return "text";
        case OVERLAY_TYPE_MODIFIABLE_TEXT:
            return "modifiable_text";
        case OVERLAY_TYPE_IMAGE:
            return "image";
        case OVERLAY_TYPE_SCALABLE_IMAGE:
            return "scalable_image";
        case OVERLAY_TYPE_COMPOSED:
            return "composed";
        default:
            return "unknown";
    }
}

// A text field another process wrote: within its size, valid UTF-8 (JSON
// needs it); control characters become '?'.
std::string bounded(const char *text, size_t size) {
    return bounded_text(text, size, false);
}

// Six decimals: what a float holds, without its binary tail.
double finite_or_zero(float value) {
    return std::isfinite(value) ? std::round(static_cast<double>(value) * 1e6) / 1e6 : 0.0;
}

json_t *entry_json(int32_t handle, const overlay_entry &entry, bool changeable) {
    json_t *o = json_object();
    json_object_set_new(o, "handle", json_integer(handle));
    json_object_set_new(o, "type", json_string(type_word(entry.type)));
    json_object_set_new(o, "channel", json_integer(entry.channel));
    json_object_set_new(o, "stream", json_integer(entry.stream));
    json_object_set_new(o, "on_source", json_boolean(entry.on_source != 0));
    json_object_set_new(o, "visible", json_boolean(entry.visible != 0));
    json_object_set_new(o, "priority", json_integer(entry.desc.priority));
    const overlay_position &p = entry.desc.position;
    json_object_set_new(o, "x", json_real(finite_or_zero(p.x)));
    json_object_set_new(o, "y", json_real(finite_or_zero(p.y)));
    json_object_set_new(o, "anchor_x", json_real(finite_or_zero(p.anchor_x)));
    json_object_set_new(o, "anchor_y", json_real(finite_or_zero(p.anchor_y)));
    json_object_set_new(o, "normalized", json_boolean(p.coord_type == OVERLAY_COORD_NORMALISED));
    json_object_set_new(o, "width", json_integer(entry.desc.width));
    json_object_set_new(o, "height", json_integer(entry.desc.height));
    if (is_text_type(entry.type)) {
        const overlay_text_part &t = entry.payload.text;
        json_object_set_new(o, "text", json_string(bounded(t.text, sizeof t.text).c_str()));
        json_object_set_new(o, "font_size", json_integer(t.font_size));
        json_object_set_new(o, "color", json_integer(t.colors[0]));
        json_object_set_new(o, "background", json_integer(t.colors[2]));
    }
    json_object_set_new(o, "changeable", json_boolean(changeable));
    return o;
}

// What the request's fields say, each checked.  Unknown fields are refused.
struct Fields {
    std::string kind;
    bool has_text = false;
    std::string text;
    std::string picture;
    bool has_stream = false;
    int32_t stream = -1;
    bool on_source = false;
    bool has_x = false, has_y = false;
    double x = 0, y = 0;
    bool has_font_size = false;
    int32_t font_size = kDefaultFontSize;
    bool has_color = false, has_background = false;
    uint32_t color = OVERLAY_COLOR_WHITE, background = OVERLAY_COLOR_TRANSLUCENT_BLACK;
    bool has_priority = false;
    int32_t priority = 0;
    bool has_visible = false;
    bool visible = true;
};

std::optional<ApiAnswer> bad_field(const char *key, const std::string &why) {
    return api_error(422, "bad_value", std::string("\"") + key + "\" " + why,
                     "see the field's rules in the API description");
}
std::optional<ApiAnswer> wrong_type(const char *key, const char *type) {
    return api_error(400, "wrong_type", std::string("\"") + key + "\" must be " + type);
}

std::optional<ApiAnswer> read_fields(const json_t *request, bool creating, size_t stream_count,
                                     Fields *f) {
    if (!json_is_object(request)) {
        return api_error(400, "wrong_type", "the body must be a JSON object");
    }
    const char *key;
    json_t *value;
    json_object_foreach(const_cast<json_t *>(request), key, value) {
        const std::string_view k(key);
        if (k == "kind" && creating) {
            if (!json_is_string(value)) {
                return wrong_type(key, "a string");
            }
            f->kind = json_string_value(value);
            if (f->kind != "text" && f->kind != "clock" && f->kind != "picture") {
                return bad_field(key, "must be \"text\", \"clock\" or \"picture\"");
            }
        } else if (k == "text") {
            if (!json_is_string(value)) {
                return wrong_type(key, "a string");
            }
            const size_t length = json_string_length(value);
            f->text.assign(json_string_value(value), length);
            if (length == 0 || length > kMaxTextBytes) {
                return bad_field(key, "must hold 1 to 511 bytes");
            }
            for (const char c : f->text) {
                if (static_cast<unsigned char>(c) < 0x20) {
                    return bad_field(key, "may hold no control characters");
                }
            }
            f->has_text = true;
        } else if (k == "picture" && creating) {
            if (!json_is_string(value) || json_string_length(value) > 64) {
                return wrong_type(key, "a picture id from /api/v1/pictures");
            }
            f->picture = json_string_value(value);
        } else if (k == "stream" && creating) {
            if (!json_is_integer(value)) {
                return wrong_type(key, "an integer");
            }
            const json_int_t stream = json_integer_value(value);
            if (stream < -1 || stream >= static_cast<json_int_t>(stream_count)) {
                return bad_field(key, "must be -1 (every stream) or a stream of the camera");
            }
            f->stream = static_cast<int32_t>(stream);
            f->has_stream = true;
        } else if (k == "on_source" && creating) {
            if (!json_is_boolean(value)) {
                return wrong_type(key, "true or false");
            }
            f->on_source = json_is_true(value);
        } else if (k == "x" || k == "y") {
            if (!json_is_number(value)) {
                return wrong_type(key, "a number");
            }
            const double v = json_number_value(value);
            if (!(v >= 0 && v <= 1)) {
                return bad_field(key, "must lie within 0..1 (a fraction of the picture)");
            }
            (k == "x" ? f->x : f->y) = v;
            (k == "x" ? f->has_x : f->has_y) = true;
        } else if (k == "font_size") {
            if (!json_is_integer(value)) {
                return wrong_type(key, "an integer");
            }
            const json_int_t size = json_integer_value(value);
            if (size < 1 || size > 10000) {
                return bad_field(key, "must be a font size in pixels");
            }
            f->font_size = static_cast<int32_t>(size);  // the library judges its range
            f->has_font_size = true;
        } else if (k == "color" || k == "background") {
            if (!json_is_integer(value)) {
                return wrong_type(key, "an integer");
            }
            const json_int_t index = json_integer_value(value);
            if (index < 0 || index > OVERLAY_COLOR_USER) {
                return bad_field(key, "must be a colour index 0..6");
            }
            (k == "color" ? f->color : f->background) = static_cast<uint32_t>(index);
            (k == "color" ? f->has_color : f->has_background) = true;
        } else if (k == "priority") {
            if (!json_is_integer(value)) {
                return wrong_type(key, "an integer");
            }
            const json_int_t priority = json_integer_value(value);
            if (priority < -kMaxPriority || priority > kMaxPriority) {
                return bad_field(key, "must lie within -1000..1000");
            }
            f->priority = static_cast<int32_t>(priority);
            f->has_priority = true;
        } else if (k == "visible") {
            if (!json_is_boolean(value)) {
                return wrong_type(key, "true or false");
            }
            f->visible = json_is_true(value);
            f->has_visible = true;
        } else {
            return api_error(400, "unknown_field",
                             std::string("no field \"") + bounded(key, 64) + "\" here");
        }
    }
    if (creating) {
        if (f->kind.empty()) {
            return api_error(400, "missing_field", "\"kind\" is needed");
        }
        if (f->kind == "text" && !f->has_text) {
            return api_error(400, "missing_field", "a text needs \"text\"");
        }
        if (f->kind == "picture" && f->picture.empty()) {
            return api_error(400, "missing_field", "a picture needs \"picture\"");
        }
        if (f->on_source && f->stream != -1) {
            return bad_field("stream", "must be -1 for an overlay on the source");
        }
    }
    return std::nullopt;
}

void place(const Fields &f, overlay_position *position) {
    position->coord_type = OVERLAY_COORD_NORMALISED;
    if (f.has_x) {
        position->x = static_cast<float>(f.x);
    }
    if (f.has_y) {
        position->y = static_cast<float>(f.y);
    }
}

void copy_text(const std::string &text, char (&out)[OVERLAY_TEXT_SIZE]) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, text.data(), std::min(text.size(), sizeof out - 1));
}

timeval now_timeval() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

}  // namespace

OverlayApi::OverlayApi(uint32_t channel, std::vector<StreamSize> streams,
                       std::string picture_folder)
    : channel_(channel), streams_(std::move(streams)), picture_folder_(std::move(picture_folder)) {}

OverlayApi::~OverlayApi() {
    for (auto &[handle, owned] : owned_) {
        overlay_entry entry{};
        if (still_ours(handle, &entry)) {
            overlay_destroy(handle);
        }
        if (owned.picture) {
            unlink(owned.content.c_str());
        }
    }
    for (const auto &[id, file] : pictures_) {
        unlink(file.c_str());
    }
}

bool OverlayApi::still_ours(int32_t handle, overlay_entry *entry) {
    const auto it = owned_.find(handle);
    if (it == owned_.end()) {
        return false;
    }
    LockedTable table;
    if (!table.ok() || !table.copy(handle, entry) || entry->channel != channel_) {
        return false;
    }
    if (it->second.picture) {
        return is_image_type(entry->type) &&
               bounded(entry->payload.image.path, sizeof entry->payload.image.path) ==
                   it->second.content;
    }
    return is_text_type(entry->type) &&
           std::string(entry->payload.text.text,
                       strnlen(entry->payload.text.text, sizeof entry->payload.text.text)) ==
               it->second.content;
}

JsonPtr OverlayApi::listing() {
    // Handles another client took over (or removed) are forgotten first.
    for (auto it = owned_.begin(); it != owned_.end();) {
        overlay_entry entry{};
        if (!still_ours(it->first, &entry)) {
            clocks_.erase(it->first);
            it = owned_.erase(it);
        } else {
            ++it;
        }
    }
    json_t *overlays = json_array();
    {
        LockedTable table;
        for (int32_t handle = 1; table.ok() && handle <= OVERLAY_MAX_HANDLES; ++handle) {
            overlay_entry entry{};
            if (table.copy(handle, &entry) && entry.channel == channel_) {
                json_array_append_new(overlays,
                                      entry_json(handle, entry, owned_.count(handle) != 0));
            }
        }
    }
    json_t *body = json_object();
    json_object_set_new(body, "overlays", overlays);
    return JsonPtr(body);
}

ApiAnswer OverlayApi::get(int32_t handle) {
    overlay_entry entry{};
    const bool ours = still_ours(handle, &entry);
    if (!ours) {
        LockedTable table;
        if (!table.ok() || !table.copy(handle, &entry) || entry.channel != channel_) {
            return api_error(404, "OVERLAY_ERR_BAD_HANDLE",
                             "no overlay " + std::to_string(handle) + " on this channel",
                             "the list shows what there is");
        }
    }
    return ok(200, entry_json(handle, entry, ours));
}

std::string OverlayApi::converted_name() {
    return picture_folder_ + "/web-" + std::to_string(g_get_real_time()) + "-" +
           std::to_string(++serial_);
}

ApiAnswer OverlayApi::create(const json_t *request) {
    Fields f;
    if (std::optional<ApiAnswer> refused = read_fields(request, true, streams_.size(), &f)) {
        return std::move(*refused);
    }
    const int32_t stream = f.stream;
    const uint32_t on_source = f.on_source ? 1 : 0;
    int32_t handle = 0;
    Owned owned;
    if (f.kind == "picture") {
        const auto it = pictures_.find(f.picture);
        if (it == pictures_.end()) {
            return api_error(404, "no_picture",
                             "no uploaded picture \"" + bounded(f.picture.c_str(), 64) + "\"",
                             "upload the PNG again");
        }
        overlay_image_desc desc{};
        copy_text(it->second, desc.path);
        desc.desc.priority = f.priority;
        place(f, &desc.desc.position);
        handle = overlay_image_create(&desc, channel_, stream, on_source);
        if (handle <= 0) {
            return library_error(handle, "the picture could not be placed");
        }
        owned.picture = true;
        owned.content = it->second;
        pictures_.erase(it);
    } else {
        const std::string text = f.kind == "clock" && !f.has_text ? kDefaultClock : f.text;
        overlay_text_desc desc{};
        copy_text(text, desc.text);
        desc.desc.priority = f.priority;
        place(f, &desc.desc.position);
        desc.font_size = f.font_size;
        desc.font_size_mode = 1;  // in proportion to each stream's picture
        desc.colors[0] = f.color;
        desc.colors[1] = OVERLAY_COLOR_TRANSPARENT;
        desc.colors[2] = f.background;
        handle = overlay_text_create(&desc, channel_, stream, on_source);
        if (handle <= 0) {
            return library_error(handle, "the text could not be placed");
        }
        owned.content = text;
    }
    NewOverlay made(handle);
    if (f.visible) {
        const int shown = overlay_set_visibility(handle, 1, 0);
        if (shown != OVERLAY_OK) {
            if (owned.picture) {
                unlink(owned.content.c_str());
            }
            return library_error(shown, "the overlay could not be shown");
        }
    }
    owned_[made.keep()] = owned;
    if (on_source != 0 && !owned.picture && has_modifier(owned.content)) {
        // Source texts are drawn once by the library: redrawn here while they tick.
        auto [clock, added] = clocks_.try_emplace(handle, handle);
        clock->second.mark_drawn(now_timeval());
    }
    ApiAnswer answer = get(handle);
    if (answer.status == 200) {
        answer.status = 201;
    }
    return answer;
}

// Why the page may not `change` an overlay it did not place: there is
// none, or another client placed it.
ApiAnswer OverlayApi::not_ours(int32_t handle, const char *change) {
    ApiAnswer answer = get(handle);
    if (answer.status == 404) {
        return answer;
    }
    return api_error(403, "not_yours",
                     "overlay " + std::to_string(handle) +
                         " was placed by another client: the page may not " + change + " it",
                     std::string(change) + " it with the client that placed it (zanthectl, ONVIF)");
}

ApiAnswer OverlayApi::update(int32_t handle, const json_t *request) {
    Fields f;
    if (std::optional<ApiAnswer> refused = read_fields(request, false, streams_.size(), &f)) {
        return std::move(*refused);
    }
    overlay_entry entry{};
    if (!still_ours(handle, &entry)) {
        return not_ours(handle, "change");
    }
    Owned &owned = owned_[handle];
    const bool content = f.has_text || f.has_x || f.has_y || f.has_font_size || f.has_color ||
                         f.has_background || f.has_priority;
    if (content && owned.picture) {
        if (f.has_text || f.has_font_size || f.has_color || f.has_background) {
            return api_error(422, "bad_value", "a picture has no text, font or colours");
        }
        overlay_image_desc desc{};
        desc.desc = entry.desc;
        std::memcpy(desc.path, entry.payload.image.path, sizeof desc.path);
        desc.mtime = entry.payload.image.mtime;
        if (f.has_priority) {
            desc.desc.priority = f.priority;
        }
        place(f, &desc.desc.position);
        const int result = overlay_image_update(handle, &desc);
        if (result != OVERLAY_OK) {
            return library_error(result, "the picture could not be changed");
        }
    } else if (content) {
        overlay_text_desc desc{};
        desc.desc = entry.desc;
        std::memcpy(desc.text, &entry.payload.text, sizeof entry.payload.text);
        if (f.has_text) {
            copy_text(f.text, desc.text);
        }
        if (f.has_font_size) {
            desc.font_size = f.font_size;
        }
        if (f.has_color) {
            desc.colors[0] = f.color;
        }
        if (f.has_background) {
            desc.colors[2] = f.background;
        }
        if (f.has_priority) {
            desc.desc.priority = f.priority;
        }
        place(f, &desc.desc.position);
        const int result = overlay_text_update(handle, &desc, 0);
        if (result != OVERLAY_OK) {
            return library_error(result, "the text could not be changed");
        }
        if (f.has_text) {
            owned.content = f.text;
            clocks_.erase(handle);
            if (entry.on_source != 0 && has_modifier(f.text)) {
                auto [clock, added] = clocks_.try_emplace(handle, handle);
                clock->second.mark_drawn(now_timeval());
            }
        }
    }
    if (f.has_visible) {
        const int result = overlay_set_visibility(handle, f.visible ? 1 : 0, 0);
        if (result != OVERLAY_OK) {
            return library_error(result, f.visible ? "the overlay could not be shown"
                                                   : "the overlay could not be hidden");
        }
    }
    return get(handle);
}

ApiAnswer OverlayApi::remove(int32_t handle) {
    overlay_entry entry{};
    if (!still_ours(handle, &entry)) {
        return not_ours(handle, "remove");
    }
    const int result = overlay_destroy(handle);
    if (result != OVERLAY_OK) {
        return library_error(result, "the overlay could not be removed");
    }
    if (owned_[handle].picture) {
        unlink(owned_[handle].content.c_str());
    }
    owned_.erase(handle);
    clocks_.erase(handle);
    return ApiAnswer{204, nullptr};
}

ApiAnswer OverlayApi::upload_picture(std::string_view bytes) {
    static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() > kMaxPictureBytes) {
        return api_error(
            413, "too_large",
            "a picture may have at most " + std::to_string(kMaxPictureBytes) + " bytes",
            "make the PNG smaller");
    }
    if (bytes.size() < sizeof kPngSignature ||
        std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) {
        return api_error(422, "not_png", "the upload is no PNG picture", "upload a PNG file");
    }
    if (pictures_.size() >= kMaxPictures) {
        return api_error(409, "too_many_pictures", "too many pictures wait to be placed",
                         "place or forget the pictures uploaded before");
    }
    if (g_mkdir_with_parents(picture_folder_.c_str(), 0700) != 0) {
        return api_error(503, "OVERLAY_ERR_GENERAL", "the camera cannot keep pictures now");
    }
    // Names are the camera's own; nothing of the upload reaches a path.
    const std::string base = converted_name();
    const std::string png = base + ".png";
    const std::string ovl = base + ".ovl";
    {
        const int fd = open(png.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return api_error(503, "OVERLAY_ERR_GENERAL", "the camera cannot keep pictures now");
        }
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        close(fd);
        if (written != static_cast<ssize_t>(bytes.size())) {
            unlink(png.c_str());
            return api_error(503, "OVERLAY_ERR_GENERAL", "the camera cannot keep pictures now");
        }
    }
    overlay_caps caps{};
    overlay_get_caps(&caps);
    pictra::PngLimits limits;
    limits.max_width = static_cast<uint32_t>(std::max(1, caps.max_image_width));
    limits.max_height = static_cast<uint32_t>(std::max(1, caps.max_image_height));
    const std::string failure =
        pictra::png_to_ovl(png.c_str(), ovl.c_str(), pictra::Header{}, limits);
    unlink(png.c_str());
    if (!failure.empty()) {
        return api_error(422, "not_png", "the picture could not be converted",
                         "upload a PNG of at most " + std::to_string(limits.max_width) + "x" +
                             std::to_string(limits.max_height) + " pixels");
    }
    const std::string id = "p" + std::to_string(serial_);
    pictures_[id] = ovl;
    json_t *body = json_object();
    json_object_set_new(body, "picture", json_string(id.c_str()));
    return ok(201, body);
}

ApiAnswer OverlayApi::capabilities() const {
    overlay_caps caps{};
    overlay_get_caps(&caps);
    json_t *body = json_object();
    json_object_set_new(body, "slots_per_stream", json_integer(caps.num_of_available_slots));
    json_object_set_new(body, "max_text_length",
                        json_integer(std::min<int32_t>(caps.max_text_length, kMaxTextBytes)));
    json_object_set_new(body, "min_font_size", json_integer(caps.min_font_size));
    json_object_set_new(body, "max_font_size", json_integer(caps.max_font_size));
    json_object_set_new(body, "max_image_width", json_integer(caps.max_image_width));
    json_object_set_new(body, "max_image_height", json_integer(caps.max_image_height));
    json_object_set_new(body, "max_picture_bytes", json_integer(kMaxPictureBytes));
    json_t *colors = json_array();
    for (const char *name : {"black", "white", "red", "none", "shade", "grey", "user"}) {
        json_array_append_new(colors, json_string(name));
    }
    json_object_set_new(body, "colors", colors);
    json_t *modifiers = json_array();
    for (const auto &[seq, meaning] :
         std::initializer_list<std::pair<const char *, const char *>>{{"%Y", "year"},
                                                                      {"%m", "month 01..12"},
                                                                      {"%d", "day 01..31"},
                                                                      {"%H", "hour 00..23"},
                                                                      {"%M", "minute"},
                                                                      {"%S", "second"},
                                                                      {"%a", "weekday"},
                                                                      {"%b", "month name"},
                                                                      {"#n", "camera name"},
                                                                      {"#m", "milliseconds"},
                                                                      {"%%", "a %"},
                                                                      {"##", "a #"}}) {
        json_t *m = json_object();
        json_object_set_new(m, "sequence", json_string(seq));
        json_object_set_new(m, "meaning", json_string(meaning));
        json_array_append_new(modifiers, m);
    }
    json_object_set_new(body, "modifiers", modifiers);
    return ok(200, body);
}

ApiAnswer OverlayApi::preview(const char *text_template) const {
    if (text_template == nullptr || std::strlen(text_template) > kMaxTextBytes) {
        return api_error(422, "bad_value", "\"text\" must hold at most 511 bytes");
    }
    char expanded[OVERLAY_TEXT_SIZE] = {};
    _expand_text(expanded, text_template);
    json_t *body = json_object();
    json_object_set_new(body, "text", json_string(bounded(text_template, kMaxTextBytes).c_str()));
    json_object_set_new(body, "expanded", json_string(bounded(expanded, sizeof expanded).c_str()));
    return ok(200, body);
}

void OverlayApi::tick() {
    const timeval now = now_timeval();
    for (auto it = clocks_.begin(); it != clocks_.end();) {
        const auto step = it->second.step(now);
        it = step == zanthe::tools::TextFollower::Step::kGone ? clocks_.erase(it) : std::next(it);
    }
}

}  // namespace zanthe_camera::web
