/*
 * Keeps the OSDs made through this service in step in three places: the records in owned_, the
 * overlays in the shared registry and the state file. show() makes an overlay and save() writes
 * the file; when save() fails, a creation, removal or replacement is undone. Other clients may
 * destroy overlays and handles may be reused, so a record counts only while its registry slot
 * matches it, and changes begin by dropping stale records. restore() has to run before the first
 * change, because save() rewrites the whole file. Listing reads the registry and so shows other
 * clients' overlays too.
 */
#include "osd_store.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "osd_formats.hpp"
#include "png_convert.hpp"
#include "registry_access.hpp"
#include "zanthe.h"

namespace zanthe_camera::onvif {

namespace {

// Limits the size of the PNG file itself; its width and height are limited separately, through
// PngLimits, at conversion.
constexpr off_t kMaxPictureBytes = 16 * 1024 * 1024;

// A text field of an entry another process wrote: within its size, valid
// UTF-8, and no control character XML cannot carry.
std::string bounded(const char *text, size_t size) {
    return bounded_text(text, size, true);
}

// Being out of room or handles is the camera's state, so it is env:Receiver with MaxOSDs; refused
// values are the client's doing, so env:Sender. Other codes carry the library's own text.
Fault library_fault(int code, const char *what) {
    if (code == OVERLAY_ERR_NO_ROOM || code == OVERLAY_ERR_NO_HANDLES) {
        return {"env:Receiver",
                {"ter:Action", "ter:MaxOSDs"},
                code == OVERLAY_ERR_NO_ROOM
                    ? "the stream already shows as many overlays as it can (8)"
                    : "the camera holds as many overlays as it can (100)"};
    }
    if (code == OVERLAY_ERR_INVALID_ARG) {
        return {"env:Sender",
                {"ter:InvalidArgVal", "ter:ConfigModify"},
                std::string(what) + ": the overlay registry refused the OSD's values"};
    }
    return {"env:Receiver", {"ter:Action"}, std::string(what) + ": " + overlay_strerror(code)};
}

// Library positions have y downwards from the upper left corner. The right and lower corners set
// the anchor to 1 along with the coordinate; a custom place leaves it at 0.
void place(const OsdSpec &spec, overlay_position *position) {
    *position = overlay_position{};
    position->coord_type = 2;  // fractions of the picture
    switch (spec.position) {
        case PositionKind::kUpperLeft:
            break;
        case PositionKind::kUpperRight:
            position->x = position->anchor_x = 1;
            break;
        case PositionKind::kLowerLeft:
            position->y = position->anchor_y = 1;
            break;
        case PositionKind::kLowerRight:
            position->x = position->anchor_x = 1;
            position->y = position->anchor_y = 1;
            break;
        case PositionKind::kCustom:
            // ONVIF's -1..1 with y upwards: the OSD's upper left corner.
            position->x = static_cast<float>((spec.x + 1) / 2);
            // ONVIF's (0.5, 0.5) gives x = 0.75 and y = 0.25. list() does the reverse, so the two
            // must change together.
            position->y = static_cast<float>((1 - spec.y) / 2);
            break;
    }
}

// Empty when the path does not exist or cannot be resolved. The result has no symbolic links and
// no "..", which the folder test in resolve_picture relies on.
std::string real_path(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool ends_with_png(const std::string &name) {
    return name.size() > 4 && g_ascii_strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
}

// The picture an ImgPath names, inside the image folder only.
std::optional<std::string> resolve_picture(const std::string &folder, std::string name,
                                           std::string *why) {
    if (name.rfind("file://", 0) == 0) {
        name = name.substr(7);
    }
    // This must come before the paths are joined: with an empty folder, "a.png" would turn into
    // "/a.png" and be looked up from the root.
    if (folder.empty()) {
        *why = "this camera has no image folder";
        return std::nullopt;
    }
    const std::string base = real_path(folder);
    const std::string full = real_path(name[0] == '/' ? name : folder + "/" + name);
    // Resolved paths are compared, so a link in the folder that leads outside it is refused. The
    // slash test keeps out folders with a longer name: for the base "/img", "/img2/a.png" has the
    // same first four characters but a '2' where the slash must be.
    if (base.empty() || full.empty() || full.size() <= base.size() ||
        full.compare(0, base.size(), base) != 0 || full[base.size()] != '/') {
        *why = "ImgPath names no picture in the camera's image folder";
        return std::nullopt;
    }
    struct stat info {};
    if (!ends_with_png(full) || stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxPictureBytes) {
        *why = "ImgPath names no PNG of at most 16 MiB";
        return std::nullopt;
    }
    return full;
}

}  // namespace

// The stream count is the number of entries in stream_sizes, so the configuration tokens accepted
// run from 0 to one below it.
OsdStore::OsdStore(StoreConfig config) : config_(std::move(config)) {
    overlay_caps caps{};
    overlay_get_caps(&caps);
    context_.stream_count = static_cast<uint32_t>(config_.stream_sizes.size());
    context_.min_font_size = caps.min_font_size;
    context_.max_font_size = caps.max_font_size;
    if (config_.converted_image_folder.empty()) {
        // A state file "/data/cam/osds" leads to "/data/cam/osd-images"; a bare file name leads to
        // "./osd-images".
        const size_t slash = config_.state_file.rfind('/');
        config_.converted_image_folder =
            (slash == std::string::npos ? std::string(".") : config_.state_file.substr(0, slash)) +
            "/osd-images";
    }
}

// Takes the overlays down but leaves the state file and the converted pictures, so that restore()
// can show the OSDs in the next run. An overlay that no longer matches is left alone, as its
// handle may be someone else's by now.
OsdStore::~OsdStore() {
    for (const auto &[token, owned] : owned_) {
        if (matches(owned)) {
            overlay_destroy(owned.handle);
        }
    }
}

// A negative stream stands for all of them and gets the size of the first entry; a stream that is
// not listed gets 1920 by 1080.
std::pair<uint32_t, uint32_t> OsdStore::stream_size(int32_t stream) const {
    for (const auto &[number, size] : config_.stream_sizes) {
        if (stream < 0 || number == static_cast<uint32_t>(stream)) {
            return size;
        }
    }
    return {1920, 1080};
}

// Tells whether a handle still means the overlay of this record. The number alone proves nothing
// once it can be reused, so channel, stream, type and content are compared: the template of a
// text, the converted file of an image. Font size, colours and position are not part of the test.
bool OsdStore::holds(const overlay_table_slot *slot, const Owned &owned) const {
    if (slot == nullptr || slot->entry.channel != config_.channel ||
        slot->entry.stream != owned.spec.stream || slot->entry.on_source != 0) {
        return false;
    }
    if (owned.spec.kind == OsdKind::kText) {
        return is_text_type(slot->entry.type) &&
               bounded(slot->entry.payload.text.text, sizeof slot->entry.payload.text.text) ==
                   text_template(owned.spec);
    }
    return is_image_type(slot->entry.type) &&
           bounded(slot->entry.payload.image.path, sizeof slot->entry.payload.image.path) ==
               owned.picture_file;
}

// Opens the table for a single test. list() already has a table open and calls holds() directly.
bool OsdStore::matches(const Owned &owned) const {
    LockedTable table;
    return table.ok() && holds(table.slot(owned.handle), owned);
}

// Makes a new visible overlay and fills `out` only on success. It changes neither owned_ nor the
// state file: the caller records the result, and calls discard() if saving that record fails.
std::optional<Fault> OsdStore::show(const OsdSpec &spec, const std::string &token, Owned *out) {
    Owned owned;
    owned.spec = spec;
    int32_t handle = 0;
    if (spec.kind == OsdKind::kText) {
        const std::string text = text_template(spec);
        overlay_text_desc desc{};
        // With >= at least one byte of the zeroed desc stays after the copied text and ends the
        // string. The template is measured, in which each % or # of a plain text counts twice.
        if (text.size() >= sizeof desc.text) {
            return Fault{"env:Sender",
                         {"ter:InvalidArgVal", "ter:ConfigModify"},
                         "the OSD's text is too long"};
        }
        std::memcpy(desc.text, text.data(), text.size());
        place(spec, &desc.desc.position);
        desc.font_size = spec.font_size;
        desc.font_size_mode = 1;  // in proportion to each stream's picture
        desc.colors[0] = nearest_color_index(spec.font_color, OVERLAY_COLOR_WHITE);
        desc.colors[1] = OVERLAY_COLOR_TRANSPARENT;  // no outline
        desc.colors[2] = nearest_color_index(spec.background_color, OVERLAY_COLOR_TRANSPARENT);
        handle = overlay_text_create(&desc, config_.channel, spec.stream, 0);
    } else {
        std::string why;
        const std::optional<std::string> picture =
            resolve_picture(config_.image_folder, spec.image_path, &why);
        if (!picture) {
            return Fault{"env:Sender", {"ter:InvalidArgVal", "ter:ConfigModify"}, why};
        }
        // Creates missing parent folders too, and succeeds when the folder already exists.
        if (g_mkdir_with_parents(config_.converted_image_folder.c_str(), 0700) != 0) {
            return Fault{"env:Receiver",
                         {"ter:Action"},
                         config_.converted_image_folder + ": " + std::strerror(errno)};
        }
        // A new name for every conversion: a stream may still read the old file.
        owned.picture_file = config_.converted_image_folder + "/" + token + "-" +
                             std::to_string(g_get_real_time()) + "-" +
                             std::to_string(++picture_serial_) + ".ovl";
        overlay_caps caps{};
        overlay_get_caps(&caps);
        pictra::Header header;
        pictra::PngLimits limits;
        // max(1, ...) keeps a negative limit from wrapping: -1 as uint32_t would be 4294967295, in
        // effect no limit.
        limits.max_width = static_cast<uint32_t>(std::max(1, caps.max_image_width));
        limits.max_height = static_cast<uint32_t>(std::max(1, caps.max_image_height));
        overlay_image_desc desc{};
        // Tested before the conversion, so a path that does not fit leaves no file behind.
        if (owned.picture_file.size() >= sizeof desc.path) {
            return Fault{"env:Receiver", {"ter:Action"}, "the picture folder's path is too long"};
        }
        const std::string failure =
            pictra::png_to_ovl(picture->c_str(), owned.picture_file.c_str(), header, limits);
        if (!failure.empty()) {
            // The message names the camera's own path only after the folder check.
            return Fault{"env:Sender",
                         {"ter:InvalidArgVal", "ter:ConfigModify"},
                         "the picture could not be read: " + failure};
        }
        std::memcpy(desc.path, owned.picture_file.data(), owned.picture_file.size());
        place(spec, &desc.desc.position);
        handle = overlay_image_create(&desc, config_.channel, spec.stream, 0);
        // The converted file exists from here on, so a failure to make or show the overlay has to
        // remove it.
        if (handle <= 0) {
            unlink(owned.picture_file.c_str());
        }
    }
    if (handle <= 0) {
        return library_fault(handle, "the OSD could not be made");
    }
    NewOverlay overlay(handle);
    const int shown = overlay_set_visibility(handle, 1, 0);
    if (shown != OVERLAY_OK) {
        if (!owned.picture_file.empty()) {
            unlink(owned.picture_file.c_str());
        }
        return library_fault(shown, "the OSD could not be shown");
    }
    owned.handle = overlay.keep();
    *out = std::move(owned);
    return std::nullopt;
}

// Called at the start of create, set and remove, so that they do not act on a handle that now
// means another overlay. erase() returns the next position, hence no ++ in that branch. The file
// is written once, after the loop, and only if a record was dropped.
void OsdStore::forget_lost() {
    bool changed = false;
    for (auto it = owned_.begin(); it != owned_.end();) {
        if (!matches(it->second)) {
            syslog(LOG_WARNING, "onvif: OSD %s was removed by another client; forgotten",
                   it->first.c_str());
            it = owned_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) {
        save();
    }
}

// Writes the complete state each time, so owned_ and next_id_ must already hold the new values
// when it is called.
std::optional<Fault> OsdStore::save() {
    SavedState state;
    state.channel = config_.channel;
    state.next_id = next_id_;
    for (const auto &[token, owned] : owned_) {
        state.osds.push_back({token, owned.handle, owned.picture_file, owned.spec});
    }
    const std::string failure = save_state(config_.state_file, state);
    if (!failure.empty()) {
        syslog(LOG_ERR, "onvif: the OSD state could not be saved: %s", failure.c_str());
        return Fault{"env:Receiver", {"ter:Action"}, "the OSDs could not be saved on the camera"};
    }
    return std::nullopt;
}

// Shows the saved OSDs again after a restart. A missing file is no error, as there is nothing to
// restore. When it returns false, owned_ and next_id_ are as they were before.
bool OsdStore::restore(std::string *why) {
    SavedState state;
    switch (load_state(config_.state_file, context_, config_.channel, &state, why)) {
        case LoadResult::kMissing:
            return true;
        case LoadResult::kRefused:
            return false;
        case LoadResult::kLoaded:
            break;
    }
    // The file names pictures only in the folder of converted pictures,
    // which this service alone writes (and removes from).
    const std::string prefix = config_.converted_image_folder + "/";
    for (const SavedOsd &saved : state.osds) {
        const std::string &file = saved.picture_file;
        // These files are unlinked later, so the name must lie directly in the folder. With the
        // prefix "/s/osd-images/", "/s/osd-images/OSD_1-5-1.ovl" passes, while a further slash,
        // ".." or another ending does not. The length test asks for at least one character before
        // ".ovl".
        const bool plain_name =
            file.size() > prefix.size() + 4 && file.compare(0, prefix.size(), prefix) == 0 &&
            file.find('/', prefix.size()) == std::string::npos &&
            file.find("..") == std::string::npos && file.compare(file.size() - 4, 4, ".ovl") == 0;
        if (!file.empty() && !plain_name) {
            *why = config_.state_file + ": OSD " + saved.token +
                   " names a picture outside the camera's folder of converted pictures";
            return false;
        }
    }
    std::map<std::string, Owned> restored;
    std::vector<int32_t> made;  // destroyed again if a later one fails
    std::vector<std::string> converted;
    bool failed = false;
    for (const SavedOsd &saved : state.osds) {
        Owned owned{saved.handle, saved.picture_file, saved.spec};
        // The saved handle counts only if the registry still holds the same content under it.
        // Otherwise, as after a reboot, a new overlay is made below.
        if (matches(owned)) {
            // Still in the registry (the camera died without cleaning up).
            if (overlay_set_visibility(owned.handle, 1, 0) == OVERLAY_OK) {
                restored.emplace(saved.token, std::move(owned));
                continue;
            }
        }
        Owned fresh;
        const std::optional<Fault> fault = show(saved.spec, saved.token, &fresh);
        if (fault) {
            *why = config_.state_file + ": OSD " + saved.token +
                   " could not be shown again: " + fault->reason;
            failed = true;
            break;
        }
        // Only what this run has made is noted, so a failure takes back just that and leaves
        // overlays found in the registry alone.
        made.push_back(fresh.handle);
        converted.push_back(fresh.picture_file);
        restored.emplace(saved.token, std::move(fresh));
    }
    if (failed) {
        for (int32_t handle : made) {
            overlay_destroy(handle);
        }
        for (const std::string &file : converted) {
            if (!file.empty()) {
                unlink(file.c_str());
            }
        }
        return false;
    }
    // Pictures converted again replace those of the last run.
    for (const SavedOsd &saved : state.osds) {
        // Runs only after every OSD is shown, so a failed restore keeps the files that the state
        // file names. An OSD found still in the registry has kept its file name and is skipped.
        auto it = restored.find(saved.token);
        if (!saved.picture_file.empty() && it != restored.end() &&
            it->second.picture_file != saved.picture_file) {
            unlink(saved.picture_file.c_str());
        }
    }
    owned_ = std::move(restored);
    next_id_ = state.next_id;
    for (const auto &[token, owned] : owned_) {
        // Skips the four characters of "OSD_". With a saved next_id of 5 and a token OSD_7 the
        // next number becomes 8, so create() cannot meet a name already in use.
        const uint64_t number = std::strtoull(token.c_str() + 4, nullptr, 10);
        next_id_ = std::max(next_id_, number + 1);
    }
    save();
    return true;
}

// Why `token` may not be changed here: another client's OSD, or none.
Fault OsdStore::not_ours(const std::string &token, const char *change) const {
    // find() also knows the "Overlay_N" tokens, so another client's overlay gets
    // OperationProhibited, and a token that fits nothing gets NoConfig.
    if (find(token)) {
        return Fault{"env:Sender",
                     {"ter:OperationProhibited"},
                     "OSD " + token +
                         " was placed by another client; only the OSDs made "
                         "through this service may be " +
                         change};
    }
    return Fault{"env:Sender", {"ter:InvalidArgVal", "ter:NoConfig"}, "there is no OSD " + token};
}

// The overlay goes before the file, so that the registry does not name a picture that is already
// deleted.
void OsdStore::discard(const Owned &owned) {
    overlay_destroy(owned.handle);
    if (!owned.picture_file.empty()) {
        unlink(owned.picture_file.c_str());
    }
}

std::optional<Fault> OsdStore::create(const OsdSpec &spec, std::string *token) {
    forget_lost();
    const std::string name = "OSD_" + std::to_string(next_id_);
    Owned owned;
    if (std::optional<Fault> fault = show(spec, name, &owned)) {
        return fault;
    }
    // Raised before save() so that the file holds the next free number. It is not lowered if
    // save() fails, so the name is not given out again.
    ++next_id_;
    owned_.emplace(name, owned);
    if (std::optional<Fault> fault = save()) {
        owned_.erase(name);
        discard(owned);
        return fault;
    }
    *token = name;
    return std::nullopt;
}

std::optional<Fault> OsdStore::set(const std::string &token, const OsdSpec &spec) {
    forget_lost();
    auto it = owned_.find(token);
    if (it == owned_.end()) {
        return not_ours(token, "changed");
    }
    Owned &old = it->second;
    // overlay_text_update takes no stream, so only a text that stays on its stream can be changed
    // in place. An image takes the longer way below, even when just its position changes.
    if (spec.kind == OsdKind::kText && old.spec.kind == OsdKind::kText &&
        spec.stream == old.spec.stream) {
        // The same overlay, changed in place.
        overlay_text_desc desc{};
        const std::string text = text_template(spec);
        if (text.size() >= sizeof desc.text) {
            return Fault{"env:Sender",
                         {"ter:InvalidArgVal", "ter:ConfigModify"},
                         "the OSD's text is too long"};
        }
        std::memcpy(desc.text, text.data(), text.size());
        place(spec, &desc.desc.position);
        desc.font_size = spec.font_size;
        desc.font_size_mode = 1;
        desc.colors[0] = nearest_color_index(spec.font_color, OVERLAY_COLOR_WHITE);
        desc.colors[1] = OVERLAY_COLOR_TRANSPARENT;
        desc.colors[2] = nearest_color_index(spec.background_color, OVERLAY_COLOR_TRANSPARENT);
        const int result = overlay_text_update(old.handle, &desc, 0);
        if (result != OVERLAY_OK) {
            return library_fault(result, "the OSD could not be changed");
        }
        old.spec = spec;
        // When the file cannot be written the OSD is shown as asked and the
        // file keeps the previous state; the fault says so.
        return save();
    }
    // Another stream or kind: a new overlay first, then the old one goes.
    Owned fresh;
    if (std::optional<Fault> fault = show(spec, token, &fresh)) {
        return fault;
    }
    // A copy is needed because `old` refers to the record in owned_, which is overwritten next so
    // that save() writes the new one. If saving fails, the copy goes back. Both overlays exist
    // until the end, so a replacement needs a free handle.
    const Owned previous = old;
    old = fresh;
    if (std::optional<Fault> fault = save()) {
        discard(fresh);
        old = previous;
        return fault;
    }
    discard(previous);
    return std::nullopt;
}

std::optional<Fault> OsdStore::remove(const std::string &token) {
    forget_lost();
    auto it = owned_.find(token);
    if (it == owned_.end()) {
        return not_ours(token, "deleted");
    }
    // Copied first, because erase() destroys the record and both the undo and discard() still need
    // it.
    const Owned owned = it->second;
    owned_.erase(it);
    // Saved first: a state file that cannot be written keeps the OSD shown.
    if (std::optional<Fault> fault = save()) {
        owned_.emplace(token, owned);
        return fault;
    }
    discard(owned);
    return std::nullopt;
}

// Gives this service's OSDs first, in the text order of their tokens ("OSD_10" before "OSD_2"),
// then the other overlays of the channel by handle.
std::vector<OsdView> OsdStore::list(std::optional<int32_t> stream) const {
    std::vector<OsdView> views;
    std::vector<int32_t> own_handles;
    // With a filter of 1, an overlay on stream 0 is left out and one on every stream (-1) stays.
    auto shown_in = [&](int32_t overlay_stream) {
        return !stream || *stream < 0 || overlay_stream < 0 || overlay_stream == *stream;
    };
    LockedTable table;
    if (!table.ok()) {
        return views;  // no registry, no overlay
    }
    // Ours as long as the registry still holds them (another client may
    // have destroyed one; its handle may hold someone else's overlay now).
    for (const auto &[token, owned] : owned_) {
        if (!holds(table.slot(owned.handle), owned)) {
            continue;
        }
        // Noted so that the loop below does not list the same overlay again as "Overlay_N".
        own_handles.push_back(owned.handle);
        if (shown_in(owned.spec.stream)) {
            views.push_back({token, owned.spec, true});
        }
    }
    for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        const overlay_table_slot *slot = table.slot(handle);
        if (slot == nullptr || slot->entry.channel != config_.channel ||
            std::find(own_handles.begin(), own_handles.end(), handle) != own_handles.end()) {
            continue;
        }
        const overlay_entry &entry = slot->entry;
        // A source overlay is in every stream's picture.
        const int32_t overlay_stream = entry.on_source != 0 ? -1 : entry.stream;
        if (!shown_in(overlay_stream)) {
            continue;
        }
        OsdView view;
        view.token = "Overlay_" + std::to_string(handle);
        OsdSpec &spec = view.spec;
        spec.stream = overlay_stream;
        spec.config_token = config_token_of(overlay_stream < 0 ? -1 : overlay_stream);
        spec.position = PositionKind::kCustom;
        const overlay_position &position = entry.desc.position;
        double fx = position.x, fy = position.y;
        // Type 2 is already in fractions. Other positions are taken as pixels: x = 960 on a stream
        // 1920 wide gives 0.5, which becomes 0 below.
        if (position.coord_type != 2) {
            const auto [width, height] = stream_size(overlay_stream);
            fx /= width;
            fy /= height;
        }
        // The reverse of place(): fx = 0.25 gives x = -0.5, and fy = 0.25 gives y = 0.5. The clamp
        // brings a position outside the picture back into ONVIF's range.
        spec.x = std::clamp(fx * 2 - 1, -1.0, 1.0);
        spec.y = std::clamp(1 - fy * 2, -1.0, 1.0);
        if (is_text_type(entry.type)) {
            spec.kind = OsdKind::kText;
            spec.text_kind = TextKind::kPlain;
            spec.plain_text = bounded(entry.payload.text.text, sizeof entry.payload.text.text);
            spec.font_size = entry.payload.text.font_size;
            spec.font_color = color_of_index(entry.payload.text.colors[0]);
            spec.background_color = color_of_index(entry.payload.text.colors[2]);
        } else if (is_image_type(entry.type)) {
            spec.kind = OsdKind::kImage;
            spec.image_path = bounded(entry.payload.image.path, sizeof entry.payload.image.path);
        } else {
            spec.kind = OsdKind::kExtended;
        }
        views.push_back(std::move(view));
    }
    return views;
}

std::optional<OsdView> OsdStore::find(const std::string &token) const {
    // Searches the unfiltered list, so a token is found here exactly when GetOSDs without a filter
    // would show it.
    for (OsdView &view : list(std::nullopt)) {
        if (view.token == token) {
            return std::move(view);
        }
    }
    return std::nullopt;
}

std::vector<std::string> OsdStore::pictures() const {
    std::vector<std::string> names;
    struct DirCloser {
        void operator()(DIR *dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> dir(
        config_.image_folder.empty() ? nullptr : opendir(config_.image_folder.c_str()));
    if (!dir) {
        return names;
    }
    while (dirent *item = readdir(dir.get())) {
        const std::string name = item->d_name;
        // Stops at 32 names, taken in the order readdir gives them; the sort afterwards arranges
        // only those. resolve_picture does not consult this list.
        if (ends_with_png(name) && names.size() < 32) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zanthe_camera::onvif
