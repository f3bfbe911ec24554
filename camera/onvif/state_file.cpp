/*
 * Writes the service's OSDs to a JSON file and reads them back under checks. save_state packs each
 * OSD into an array, dumps it under a root object and replaces the old file by way of a temporary
 * one. load_state goes the other way: the root fields first, then each OSD's types, ranges,
 * check_spec and duplicates, and it fills the caller's state only when the whole file has passed.
 * The pack and unpack formats of the two must name the same keys, so a field added to one belongs
 * in the other.
 */
#include "state_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <jansson.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "osd_formats.hpp"

namespace zanthe_camera::onvif {

namespace {

// load_state compares the name and the version with the file, so changing either makes it refuse
// files saved before.
constexpr const char *kFormatName = "zanthe-camera onvif osds";
constexpr int kFormatVersion = 1;
constexpr size_t kMaxSavedOsds = 100;

struct JsonDecref {
    void operator()(json_t *value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonDecref>;

// Closes its descriptor on leaving scope; the negative one of a failed open is held but not
// closed. Copying is off, since two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Returns a new reference, which the "s:o" in save_state takes over. An unset colour becomes JSON
// null, so the key is still there for load_state, which requires it.
json_t *color_json(const OsdColor &color) {
    if (!color.set) {
        return json_null();
    }
    return json_pack("{s:b, s:f, s:f, s:f, s:i}", "ycbcr", color.ycbcr, "x", color.x, "y", color.y,
                     "z", color.z, "transparent", color.transparent);
}

// Null gives an unset colour. Otherwise all five keys are needed; the F format takes whole numbers
// as well as reals, so 128 and 128.0 both read. Ranges are left to check_color.
bool read_color(json_t *value, OsdColor *out) {
    if (value == nullptr || json_is_null(value)) {
        *out = OsdColor{};
        return true;
    }
    int ycbcr = 0, transparent = 0;
    double x = 0, y = 0, z = 0;
    if (json_unpack(value, "{s:b, s:F, s:F, s:F, s:i}", "ycbcr", &ycbcr, "x", &x, "y", &y, "z", &z,
                    "transparent", &transparent) != 0) {
        return false;
    }
    out->set = true;
    out->ycbcr = ycbcr != 0;
    out->x = x;
    out->y = y;
    out->z = z;
    out->transparent = transparent;
    return true;
}

bool in_range(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

bool check_color(const OsdColor &color) {
    return !color.set ||
           (in_range(color.x, 0, 255) && in_range(color.y, 0, 255) && in_range(color.z, 0, 255) &&
            color.transparent >= 0 && color.transparent <= 2);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped: of 1000 bytes,
// a first write of 600 leaves data 600 further on and 400 to go. An interrupted call is tried
// again; other errors end with false.
bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "/var/a.json" gives "/var", "/a.json" gives "/" and "a.json" gives ".".
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Stops at the first broken rule with why set; on success why is not touched. Image OSDs return
// before the font, colour and text rules, which apply to Text OSDs alone.
bool check_spec(const OsdSpec &spec, const OsdContext &context, std::string *why) {
    int32_t stream = 0;
    // The token must name a stream of this camera and also agree with the stream number stored
    // beside it.
    if (!stream_of_config(spec.config_token, context.stream_count, &stream) ||
        stream != spec.stream) {
        *why = "an OSD names no video source configuration of this camera";
        return false;
    }
    // The range of x and y matters only for a custom position; with another kind they are not
    // looked at.
    if (spec.position == PositionKind::kCustom &&
        (!in_range(spec.x, -1, 1) || !in_range(spec.y, -1, 1))) {
        *why = "an OSD's position is outside -1..1";
        return false;
    }
    if (spec.kind == OsdKind::kImage) {
        if (spec.image_path.empty() || spec.image_path.size() > kMaxImagePathBytes) {
            *why = "an Image OSD has no usable ImgPath";
            return false;
        }
        return true;
    }
    if (spec.kind != OsdKind::kText) {
        *why = "an OSD of an unknown type";
        return false;
    }
    if (spec.font_size < context.min_font_size || spec.font_size > context.max_font_size) {
        *why = "an OSD's font size is outside the camera's range";
        return false;
    }
    if (!check_color(spec.font_color) || !check_color(spec.background_color)) {
        *why = "an OSD's colour is out of range";
        return false;
    }
    // kDateAndTime sets both flags, so both formats are checked; a format the text kind does not
    // use is not looked at.
    const bool date = spec.text_kind == TextKind::kDate || spec.text_kind == TextKind::kDateAndTime;
    const bool time = spec.text_kind == TextKind::kTime || spec.text_kind == TextKind::kDateAndTime;
    if ((date && (spec.date_format.size() > kMaxFormatBytes ||
                  !format_to_modifiers(spec.date_format, FormatKind::kDate, nullptr))) ||
        (time && (spec.time_format.size() > kMaxFormatBytes ||
                  !format_to_modifiers(spec.time_format, FormatKind::kTime, nullptr)))) {
        *why = "an OSD's date or time format is not one this camera draws";
        return false;
    }
    if (spec.text_kind == TextKind::kPlain &&
        (spec.plain_text.empty() || spec.plain_text.size() > kMaxPlainTextBytes ||
         !g_utf8_validate(spec.plain_text.c_str(), static_cast<gssize>(spec.plain_text.size()),
                          nullptr))) {
        *why = "an OSD's text is empty, too long or not UTF-8";
        return false;
    }
    return true;
}

std::string save_state(const std::string &path, const SavedState &state) {
    Json osds(json_array());
    for (const SavedOsd &saved : state.osds) {
        const OsdSpec &s = saved.spec;
        // The o format hands the colour references to the item. json_pack gives null when a part
        // cannot be made, for example from a string that is not UTF-8, and the save then ends
        // before any file is touched.
        json_t *item = json_pack(
            "{s:s, s:i, s:s, s:s, s:i, s:s, s:i, s:f, s:f, s:i, s:s, s:s, s:s, s:i, s:o, s:o, "
            "s:s}",
            "token", saved.token.c_str(), "handle", saved.handle, "picture_file",
            saved.picture_file.c_str(), "config", s.config_token.c_str(), "stream", s.stream,
            "type", s.kind == OsdKind::kImage ? "Image" : "Text", "position",
            static_cast<int>(s.position), "x", s.x, "y", s.y, "text_type",
            static_cast<int>(s.text_kind), "plain_text", s.plain_text.c_str(), "date_format",
            s.date_format.c_str(), "time_format", s.time_format.c_str(), "font_size", s.font_size,
            "font_color", color_json(s.font_color), "background_color",
            color_json(s.background_color), "image_path", s.image_path.c_str());
        // json_array_append_new takes over item even when it fails, so item needs no release here.
        if (item == nullptr || json_array_append_new(osds.get(), item) != 0) {
            return "the state could not be built";
        }
    }
    // O adds a reference, because osds keeps its own and drops it on return; with a lower-case o
    // both owners would release the same one.
    Json root(json_pack("{s:s, s:i, s:i, s:I, s:O}", "format", kFormatName, "version",
                        kFormatVersion, "channel", static_cast<int>(state.channel), "next_id",
                        static_cast<json_int_t>(state.next_id), "osds", osds.get()));
    std::unique_ptr<char, decltype(&free)> text(
        root ? json_dumps(root.get(), JSON_INDENT(1) | JSON_SORT_KEYS) : nullptr, &free);
    if (!text) {
        return "the state could not be built";
    }
    const std::string temporary = path + ".new";
    {
        // The block closes the descriptor before the rename. O_TRUNC clears a temporary file left
        // by an interrupted save, and mode 0600 keeps a newly made one to its owner.
        Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.fd < 0) {
            return temporary + ": " + std::strerror(errno);
        }
        const size_t size = std::strlen(text.get());
        // fsync comes before the rename, so that a power cut does not leave the final name on a
        // file whose bytes never reached the disk.
        if (!write_all(fd.fd, text.get(), size) || !write_all(fd.fd, "\n", 1) ||
            fsync(fd.fd) != 0) {
            // The message is built first, since unlink can change errno.
            const std::string failure = temporary + ": " + std::strerror(errno);
            unlink(temporary.c_str());
            return failure;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string failure = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return failure;
    }
    // The rename itself reaches the disk with its folder.
    Fd folder(open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is in place by now, so a folder that cannot be opened or synced does not turn
    // the save into a failure.
    if (folder.fd >= 0) {
        fsync(folder.fd);
    }
    return {};
}

LoadResult load_state(const std::string &path, const OsdContext &context, uint32_t channel,
                      SavedState *out, std::string *why) {
    // Only a file that is not there counts as missing. Another error, such as a folder that may
    // not be searched, goes on to json_load_file and ends as kRefused.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        return LoadResult::kMissing;
    }
    json_error_t error;
    Json root(json_load_file(path.c_str(), JSON_REJECT_DUPLICATES, &error));
    if (!root) {
        *why = path + ": not a state file (" + error.text + ")";
        return LoadResult::kRefused;
    }
    const char *format = nullptr;
    int version = 0, file_channel = 0;
    json_int_t next_id = 0;
    json_t *osds = nullptr;
    if (json_unpack(root.get(), "{s:s, s:i, s:i, s:I, s:o}", "format", &format, "version", &version,
                    "channel", &file_channel, "next_id", &next_id, "osds", &osds) != 0 ||
        std::strcmp(format, kFormatName) != 0 || !json_is_array(osds)) {
        *why = path + ": not a state file of this service";
        return LoadResult::kRefused;
    }
    if (version != kFormatVersion) {
        *why = path + ": state file version " + std::to_string(version) + ", this camera reads " +
               std::to_string(kFormatVersion);
        return LoadResult::kRefused;
    }
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (file_channel < 0 || static_cast<uint32_t>(file_channel) != channel) {
        *why = path + ": the state of channel " + std::to_string(file_channel) +
               ", this camera serves channel " + std::to_string(channel);
        return LoadResult::kRefused;
    }
    if (next_id < 1 || json_array_size(osds) > kMaxSavedOsds) {
        *why = path + ": the numbers of the state file are out of range";
        return LoadResult::kRefused;
    }
    SavedState state;
    state.channel = channel;
    state.next_id = static_cast<uint64_t>(next_id);
    std::set<std::string> tokens;
    std::set<int32_t> handles;
    size_t index;
    json_t *item;
    json_array_foreach(osds, index, item) {
        SavedOsd saved;
        OsdSpec &s = saved.spec;
        const char *token = nullptr, *picture = nullptr, *config = nullptr, *type = nullptr,
                   *plain = nullptr, *date = nullptr, *time = nullptr, *image = nullptr;
        int handle = 0, stream = 0, position = 0, text_type = 0, font_size = 0;
        json_t *font_color = nullptr, *background_color = nullptr;
        const std::string where = path + ": OSD " + std::to_string(index) + ": ";
        if (json_unpack(item,
                        "{s:s, s:i, s:s, s:s, s:i, s:s, s:i, s:F, s:F, s:i, s:s, s:s, s:s, s:i, "
                        "s:o, s:o, s:s}",
                        "token", &token, "handle", &handle, "picture_file", &picture, "config",
                        &config, "stream", &stream, "type", &type, "position", &position, "x", &s.x,
                        "y", &s.y, "text_type", &text_type, "plain_text", &plain, "date_format",
                        &date, "time_format", &time, "font_size", &font_size, "font_color",
                        &font_color, "background_color", &background_color, "image_path",
                        &image) != 0 ||
            !read_color(font_color, &s.font_color) ||
            !read_color(background_color, &s.background_color)) {
            *why = where + "a field is missing or of the wrong type";
            return LoadResult::kRefused;
        }
        // The unpacked strings belong to root, so they are copied into the OSD, which outlives it.
        saved.token = token;
        saved.handle = handle;
        saved.picture_file = picture;
        s.config_token = config;
        s.stream = stream;
        s.plain_text = plain;
        s.date_format = date;
        s.time_format = time;
        s.font_size = font_size;
        s.image_path = image;
        const bool image_type = std::strcmp(type, "Image") == 0;
        s.kind = image_type ? OsdKind::kImage : OsdKind::kText;
        // The numbers are checked before the casts below, because check_spec does not hold
        // text_kind or the position kind to the enums' ranges. rfind from 0 is a prefix test:
        // "OSD_7" gives 0, while "XOSD_7" gives npos and is refused.
        if ((!image_type && std::strcmp(type, "Text") != 0) || position < 0 || position > 4 ||
            text_type < 0 || text_type > 3 || handle < 1 || handle > 100 ||
            saved.token.size() > kMaxTokenBytes || saved.token.rfind("OSD_", 0) != 0 ||
            saved.picture_file.size() > 511 || (image_type && saved.picture_file.empty())) {
            *why = where + "a value is out of range";
            return LoadResult::kRefused;
        }
        s.position = static_cast<PositionKind>(position);
        s.text_kind = static_cast<TextKind>(text_type);
        std::string spec_why;
        if (!check_spec(s, context, &spec_why)) {
            *why = where + spec_why;
            return LoadResult::kRefused;
        }
        if (!tokens.insert(saved.token).second || !handles.insert(saved.handle).second) {
            *why = where + "a token or a handle is there twice";
            return LoadResult::kRefused;
        }
        state.osds.push_back(std::move(saved));
    }
    *out = std::move(state);
    return LoadResult::kLoaded;
}

}  // namespace zanthe_camera::onvif
