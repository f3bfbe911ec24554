// The commands that change the registry, each through the public calls a
// client process would make.  A refused call is reported with what the tool
// finds out about its cause (diagnosis.hpp).
#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "diagnosis.hpp"
#include "shown_text.hpp"
#include "table_copy.hpp"
#include "text_follow.hpp"

namespace zanthectl {

namespace {

// Colour indexes by the names a person would use.
struct ColourName {
    const char *name;
    uint32_t index;
};
// A name matches only when spelled exactly as here, in lower case. The names reach index 5 while
// parse_colour also takes the number 6, so that index can be given only as a number.
constexpr ColourName kColourNames[] = {{"black", 0}, {"white", 1}, {"red", 2},
                                       {"none", 3},  {"shade", 4}, {"grey", 5}};

// Names are tried first and the text is read as a number only when none matches, so "red" and "2"
// both give index 2. `*index` is written only on success.
bool parse_colour(const std::string &text, uint32_t *index) {
    for (const ColourName &colour : kColourNames) {
        if (text == colour.name) {
            *index = colour.index;
            return true;
        }
    }
    int64_t value = 0;
    if (!parse_integer(text, 0, 6, &value)) {
        return false;
    }
    *index = static_cast<uint32_t>(value);
    return true;
}

// "GLYPH,OUTLINE,BOX" as names or indexes 0..6.
bool parse_colours(const std::string &text, uint32_t colours[3]) {
    size_t start = 0;
    // Each turn takes the part from `start` up to the next comma, and the third takes the rest of
    // the text. "white,black,none" gives 1, 0 and 3. A bad later part returns false after earlier
    // ones have been stored, so a caller must drop the array on failure.
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i == 2;
        // A comma has to follow the first two parts and must not follow the third. "1,2" stops
        // here at the second part for want of a comma, and "1,2,3,4" stops at the third because
        // one is left over.
        if ((comma == std::string::npos) != last) {
            return false;
        }
        const std::string part = text.substr(start, last ? std::string::npos : comma - start);
        if (!parse_colour(part, &colours[i])) {
            return false;
        }
        // After the third part `comma` is npos and the sum wraps to 0, which does no harm because
        // the loop ends there.
        start = comma + 1;
    }
    return true;
}

// Where an overlay goes: --channel, --stream, --source.
struct Placement {
    // These defaults stand when the options are absent: channel 0, every stream (-1), and not on
    // the source.
    uint32_t channel = 0;
    int32_t stream = -1;
    uint32_t on_source = 0;
};

// Every failure prints its own usage message before returning false, so the caller only has to
// return kExitUsage. Options that were not given leave the defaults of `placement` as they are.
bool parse_placement(const Arguments &arguments, Placement *placement) {
    int64_t value = 0;
    if (auto channel = arguments.value("channel")) {
        if (!parse_integer(*channel, 0, OVERLAY_MAX_CHANNELS - 1, &value)) {
            usage_error("--channel takes 0.." + std::to_string(OVERLAY_MAX_CHANNELS - 1));
            return false;
        }
        placement->channel = static_cast<uint32_t>(value);
    }
    if (auto stream = arguments.value("stream")) {
        // The word is tested before the number because -1, the stored form of "all", lies outside
        // the range parse_integer is given. A typed "-1" is therefore a usage error.
        if (*stream == "all") {
            placement->stream = -1;
        } else if (parse_integer(*stream, 0, INT32_MAX, &value)) {
            placement->stream = static_cast<int32_t>(value);
        } else {
            usage_error("--stream takes a stream number or \"all\"");
            return false;
        }
    }
    placement->on_source = arguments.has("source") ? 1 : 0;
    return true;
}

// Where an overlay goes (--at, or the X,Y of move) and what else of its
// position the options change: --normalised or --pixels (without either
// the position keeps its kind, pixels for a new overlay), --anchor AX,AY
// and --priority.  `at_name` names the place in messages.
bool apply_position(const Arguments &arguments, const std::optional<std::string> &at,
                    const std::string &at_name, overlay_desc *desc) {
    const bool normalised = arguments.has("normalised");
    const bool pixels = arguments.has("pixels");
    if (normalised && pixels) {
        usage_error("--normalised and --pixels exclude each other");
        return false;
    }
    const bool told = normalised || pixels;
    const uint32_t kind =
        normalised ? uint32_t{OVERLAY_COORD_NORMALISED} : (pixels ? 0u : desc->position.coord_type);
    const bool fractions = kind == OVERLAY_COORD_NORMALISED;
    double a = 0;
    double b = 0;
    if (at) {
        if (!parse_pair(*at, 0.0, fractions ? 1.0 : 65535.0, &a, &b)) {
            usage_error(at_name +
                        (fractions ? " takes X,Y, fractions 0..1 of the picture"
                                   : " takes X,Y in pixels, 0..65535") +
                        (fractions && !told
                             ? " (the overlay is placed in fractions; --pixels places it in pixels)"
                             : ""));
            return false;
        }
        desc->position.x = static_cast<float>(a);
        desc->position.y = static_cast<float>(b);
        desc->position.coord_type = kind;
    } else if (told) {
        usage_error(std::string(normalised ? "--normalised" : "--pixels") + " goes with --at");
        return false;
    }
    if (auto anchor = arguments.value("anchor")) {
        if (!parse_pair(*anchor, 0.0, 1.0, &a, &b)) {
            usage_error("--anchor takes AX,AY, fractions 0..1 of the overlay");
            return false;
        }
        desc->position.anchor_x = static_cast<float>(a);
        desc->position.anchor_y = static_cast<float>(b);
    }
    if (auto priority = arguments.value("priority")) {
        int64_t value = 0;
        if (!parse_integer(*priority, INT32_MIN, INT32_MAX, &value)) {
            usage_error("--priority takes a whole number");
            return false;
        }
        desc->priority = static_cast<int32_t>(value);
    }
    return true;
}

// One locked copy of the registry for a command about one overlay; null
// (after the message) when the table cannot be read or the handle names
// no overlay.
const overlay_table_slot *peek_slot(TableCopy &copy, int32_t handle, int *exit_code) {
    const CopyResult result = copy.take();
    if (result != CopyResult::kDone) {
        *exit_code = explain(result);
        return nullptr;
    }
    const overlay_table_slot *slot = copy.slot(handle);
    if (slot == nullptr) {
        *exit_code = failed("no overlay has handle " + std::to_string(handle));
    }
    return slot;
}

// The slot of `handle` in a copy of the registry, or null when there is no
// table or no such overlay: for reporting, the library's answer counts.
const overlay_table_slot *slot_if_any(TableCopy &copy, int32_t handle) {
    return copy.take() == CopyResult::kDone ? copy.slot(handle) : nullptr;
}

Concern concern_if_any(const overlay_table_slot *slot) {
    return slot != nullptr ? concern_of(slot->entry) : Concern{};
}

// Turns a stored entry back into the description that overlay_text_update takes. The update sends
// a whole description, so a value left out here would be sent as zero and lost from the overlay.
// The copy lengths are those of the target fields, so the entry's arrays must be at least as long.
overlay_text_desc text_of(const overlay_entry &entry) {
    overlay_text_desc text{};
    text.desc = entry.desc;
    std::memcpy(text.text, entry.payload.text.text, sizeof text.text);
    text.font_size = entry.payload.text.font_size;
    text.font_size_mode = entry.payload.text.font_size_mode;
    std::memcpy(text.colors, entry.payload.text.colors, sizeof text.colors);
    text.scroll_speed = entry.payload.text.scroll_speed;
    return text;
}

// The picture counterpart of text_of: every field that the update should preserve has to be
// carried over, including `mtime`.
overlay_image_desc image_of(const overlay_entry &entry) {
    overlay_image_desc image{};
    image.desc = entry.desc;
    std::memcpy(image.path, entry.payload.image.path, sizeof image.path);
    image.mtime = entry.payload.image.mtime;
    return image;
}

// Copies an operand into a fixed field; false when it does not fit with
// its terminating zero byte.
bool fill_field(const std::string &value, char *field, size_t size, const char *what) {
    // The test is >= because one byte is kept for the terminating zero: a field of 8 bytes takes
    // at most 7, and the message names that 7.
    if (value.size() >= size) {
        usage_error(std::string(what) + " is longer than " + std::to_string(size - 1) + " bytes");
        return false;
    }
    // During an update the field still holds the old text. Clearing all of it first keeps the tail
    // of a longer old value from following a shorter new one, as "llo" would after "Hi" replaces
    // "Hello", and it also supplies the terminating zero.
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size());
    return true;
}

int show_if_asked(const Arguments &arguments, int32_t handle, const Concern &concern) {
    if (arguments.has("visible")) {
        const int shown = overlay_set_visibility(handle, 1, 0);
        if (shown != 0) {
            return refused("overlay_set_visibility", shown, concern);
        }
    }
    return kExitOk;
}

int set_visibility(const Arguments &arguments, int32_t visible) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    TableCopy copy;
    const overlay_table_slot *slot = slot_if_any(copy, handle);
    const int result = overlay_set_visibility(handle, visible, arguments.has("in-place") ? 1 : 0);
    if (result != 0) {
        return refused("overlay_set_visibility", result, concern_if_any(slot));
    }
    // The library does not report the driver's answer for a source overlay.
    if (slot != nullptr && slot->entry.on_source != 0 && slot->entry.kernel_id > 0) {
        if (const std::string device = device_fault(slot->entry.channel); !device.empty()) {
            return failed("overlay " + std::to_string(handle) + " is " +
                          (visible != 0 ? "visible" : "hidden") +
                          " in the table, but the camera driver was not told: " + device);
        }
    }
    if (visible != 0 && slot != nullptr && is_image(slot->entry.type) &&
        slot->entry.on_source != 0) {
        std::fprintf(stderr,
                     "zanthectl: handle %" PRId32
                     " is a picture on the source picture, which nothing draws: it stays unseen\n",
                     handle);
    }
    return kExitOk;
}

// The entry of `handle` is no longer the one `entry` copied.
bool entry_left(int32_t handle, const overlay_entry &entry) {
    TableCopy after;
    if (after.take() != CopyResult::kDone) {
        return false;
    }
    const overlay_table_slot *slot = after.slot(handle);
    return slot == nullptr || slot->entry.kernel_id != entry.kernel_id;
}
volatile std::sig_atomic_t follow_stopped = 0;

void stop_following(int) {
    follow_stopped = 1;
}

const char *step_name(int64_t step_us) {
    if (step_us < zanthe::tools::kMicrosecondsPerSecond) {
        return "every frame";
    }
    switch (step_us / zanthe::tools::kMicrosecondsPerSecond) {
        case 1:
            return "every second";
        case 60:
            return "every minute";
        case 3600:
            return "every hour";
        default:
            return "every day";
    }
}

// Keeps source text `handle` current until an interruption (exit 0), its
// end (0) or a refusal (1).
int follow_text(int32_t handle, int64_t step_us) {
    std::fflush(stdout);  // the handle, for whoever reads it before the end
    if (step_us == 0) {
        std::fprintf(stderr, "zanthectl: text %" PRId32 " holds no time: nothing to follow\n",
                     handle);
        return kExitOk;
    }
    struct sigaction action {};
    action.sa_handler = stop_following;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fprintf(stderr,
                 "zanthectl: following text %" PRId32
                 ": drawn again when its time changes (%s) until Ctrl-C\n",
                 handle, step_name(step_us));
    zanthe::tools::TextFollower follower(handle);
    timeval now{};
    gettimeofday(&now, nullptr);
    follower.mark_drawn(now);
    using Step = zanthe::tools::TextFollower::Step;
    switch (follower.run(follow_stopped)) {
        case Step::kGone:
            std::fprintf(stderr, "zanthectl: text %" PRId32 " is gone: following ends\n", handle);
            return kExitOk;
        case Step::kNoTable:
            return failed("the overlay registry is gone: following text " + std::to_string(handle) +
                          " ends");
        case Step::kFailed:
            return refused("overlay_text_update", follower.result());
        default:
            return kExitOk;
    }
}

}  // namespace

bool handle_operand(const Arguments &arguments, int32_t *handle) {
    int64_t value = 0;
    // The emptiness test has to come first, since it guards the access to operand 0 in the second
    // half of the condition.
    if (arguments.operands().empty() ||
        !parse_integer(arguments.operands()[0], 1, OVERLAY_MAX_HANDLES, &value)) {
        usage_error("HANDLE must be a number 1.." + std::to_string(OVERLAY_MAX_HANDLES));
        return false;
    }
    *handle = static_cast<int32_t>(value);
    return true;
}

// The overlay that `--handle` names for an update, when given: its slot in
// `copy`, which must hold an entry of the kind `is_kind` accepts.  kExitOk
// with `*slot` left null without --handle; the exit code after the message
// otherwise.
int slot_to_update(const Arguments &arguments, TableCopy &copy, bool (*is_kind)(uint32_t),
                   const char *kind, int32_t *handle, const overlay_table_slot **slot) {
    // No table is read without --handle, so creating an overlay does not depend on one existing
    // beforehand.
    auto existing = arguments.value("handle");
    if (!existing) {
        return kExitOk;
    }
    int64_t value = 0;
    if (!parse_integer(*existing, 1, OVERLAY_MAX_HANDLES, &value)) {
        return usage_error("--handle takes 1.." + std::to_string(OVERLAY_MAX_HANDLES));
    }
    *handle = static_cast<int32_t>(value);
    int exit_code = kExitOk;
    *slot = peek_slot(copy, *handle, &exit_code);
    if (*slot == nullptr) {
        return exit_code;
    }
    // The kind is checked before anything is built from the entry, because text_of and image_of
    // each read the part of the payload that belongs to their own kind.
    if (!is_kind((*slot)->entry.type)) {
        return failed("handle " + std::to_string(*handle) + " is no " + kind);
    }
    return kExitOk;
}

// Ends `text` or `image`: the update of the overlay in `slot` when there is
// one, else the creation at the placement the options give, with the call's
// refusal (and what the tool finds about it) or the new handle printed.
// Either way the overlay is shown if asked.  `concern` holds what the call
// itself reads (a picture file, a font size).
// `placed` receives the handle of the overlay changed or made.
template <typename Update, typename Create>
int update_or_create(const Arguments &arguments, const overlay_table_slot *slot, int32_t handle,
                     Concern concern, const char *update_call, const Update &update,
                     const char *create_call, const Create &create, int32_t *placed = nullptr) {
    const auto with_call = [&concern](Concern placed) {
        placed.path = concern.path;
        placed.font_size = concern.font_size;
        return placed;
    };
    if (slot != nullptr) {
        concern = with_call(concern_of(slot->entry));
        const int updated = update(handle);
        if (placed != nullptr) {
            *placed = handle;
        }
        return updated == 0 ? show_if_asked(arguments, handle, concern)
                            : refused(update_call, updated, concern);
    }
    Placement placement;
    if (!parse_placement(arguments, &placement)) {
        return kExitUsage;
    }
    concern = with_call(concern_of(placement.channel, placement.stream, placement.on_source));
    const int32_t created = create(placement);
    if (created <= 0) {
        return refused(create_call, created, concern);
    }
    std::printf("%" PRId32 "\n", created);
    if (placed != nullptr) {
        *placed = created;
    }
    return show_if_asked(arguments, created, concern);
}

int run_text(const Arguments &arguments) {
    overlay_text_desc text{};
    int32_t handle = 0;
    TableCopy copy;
    const overlay_table_slot *slot = nullptr;
    if (const int exit_code = slot_to_update(arguments, copy, is_text, "text", &handle, &slot);
        exit_code != kExitOk) {
        return exit_code;
    }
    if (slot != nullptr) {
        text = text_of(slot->entry);
    } else {
        text.font_size = 48;
        text.colors[0] = 1;  // white glyphs
        text.colors[1] = 0;  // black outline
        text.colors[2] = 3;  // no box
        text.desc.scale = 1.0f;
    }
    // A text changed by --handle keeps its words unless new ones are given.
    const std::vector<std::string> &operands = arguments.operands();
    if (operands.empty() && slot == nullptr) {
        return usage_error("text: missing operand");
    }
    if (!operands.empty() && !fill_field(operands[0], text.text, sizeof text.text, "TEXT")) {
        return kExitUsage;
    }
    int64_t value = 0;
    // --size N is the older spelling of --font-size N.
    if (auto size =
            arguments.has("font-size") ? arguments.value("font-size") : arguments.value("size")) {
        if (!parse_integer(*size, 1, 10000, &value)) {
            return usage_error("--font-size takes a font size in pixels");
        }
        text.font_size = static_cast<int32_t>(value);
    }
    if (arguments.has("scaled")) {
        text.font_size_mode = 1;
    }
    if (auto colours = arguments.value("colors")) {
        if (!parse_colours(*colours, text.colors)) {
            return usage_error(
                "--colors takes GLYPH,OUTLINE,BOX, each 0..6 or black, white, red, none, shade, "
                "grey");
        }
    }
    if (auto scroll = arguments.value("scroll")) {
        if (!parse_integer(*scroll, INT32_MIN, INT32_MAX, &value)) {
            return usage_error("--scroll takes a speed, a whole number");
        }
        text.scroll_speed = static_cast<int32_t>(value);
    }
    if (!apply_position(arguments, arguments.value("at"), "--at", &text.desc)) {
        return kExitUsage;
    }
    // The encoder moves a scrolling text by fractions of the picture only.
    if (arguments.has("scroll") && text.scroll_speed != 0 &&
        text.desc.position.coord_type != OVERLAY_COORD_NORMALISED) {
        return usage_error("--scroll needs a position in fractions: add --at X,Y --normalised");
    }
    // Only a source text needs a process that draws it again: the encoder
    // expands a stream text's modifiers for every frame.
    const bool on_source = slot != nullptr ? slot->entry.on_source != 0 : arguments.has("source");
    if (arguments.has("follow") && !on_source) {
        return usage_error(
            "text: --follow keeps a text on the source picture current (--source); the encoder "
            "keeps a stream text's modifiers current itself");
    }
    Concern concern;
    concern.font_size = text.font_size;
    int32_t placed = 0;
    const int exit_code = update_or_create(
        arguments, slot, handle, concern, "overlay_text_update",
        [&](int32_t existing) {
            return overlay_text_update(existing, &text, arguments.has("in-place") ? 1 : 0);
        },
        "overlay_text_create",
        [&](const Placement &at) {
            return overlay_text_create(&text, at.channel, at.stream, at.on_source);
        },
        &placed);
    if (exit_code != kExitOk || !on_source) {
        return exit_code;
    }
    const int64_t step = zanthe::tools::modifier_step_us(text.text, sizeof text.text);
    if (arguments.has("follow")) {
        return follow_text(placed, step);
    }
    if (step != 0) {
        std::fprintf(stderr,
                     "zanthectl: text %" PRId32
                     " is on the source picture, drawn once: its time stays as drawn now; "
                     "--follow keeps it current\n",
                     placed);
    }
    return kExitOk;
}

int run_image(const Arguments &arguments) {
    // A picture gets no driver overlay of its own: the encoder draws it into
    // each stream, and nothing draws one on the source picture.
    if (arguments.has("source")) {
        return usage_error(
            "image: a picture cannot go on the source picture, each stream draws its own; leave "
            "out --source (--stream all shows it in every stream)");
    }
    overlay_image_desc image{};
    int32_t handle = 0;
    TableCopy copy;
    const overlay_table_slot *slot = nullptr;
    if (const int exit_code = slot_to_update(arguments, copy, is_image, "picture", &handle, &slot);
        exit_code != kExitOk) {
        return exit_code;
    }
    if (slot != nullptr) {
        image = image_of(slot->entry);
    }
    const std::vector<std::string> &operands = arguments.operands();
    if (operands.empty() && slot == nullptr) {
        return usage_error("image: missing operand");
    }
    if (!operands.empty() && !fill_field(operands[0], image.path, sizeof image.path, "PATH")) {
        return kExitUsage;
    }
    if (!apply_position(arguments, arguments.value("at"), "--at", &image.desc)) {
        return kExitUsage;
    }
    Concern concern;
    concern.path = bounded(image.path, sizeof image.path);
    return update_or_create(
        arguments, slot, handle, concern, "overlay_image_update",
        [&](int32_t existing) { return overlay_image_update(existing, &image); },
        "overlay_image_create",
        [&](const Placement &at) {
            return overlay_image_create(&image, at.channel, at.stream, at.on_source);
        });
}

int run_unhide(const Arguments &arguments) {
    return set_visibility(arguments, 1);
}

int run_hide(const Arguments &arguments) {
    return set_visibility(arguments, 0);
}

int run_move(const Arguments &arguments) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    TableCopy copy;
    int exit_code = kExitOk;
    const overlay_table_slot *slot = peek_slot(copy, handle, &exit_code);
    if (slot == nullptr) {
        return exit_code;
    }
    const overlay_entry &entry = slot->entry;
    if (entry.type == OVERLAY_TYPE_COMPOSED) {
        return failed("handle " + std::to_string(handle) +
                      " is a canvas: it covers its stream, and its texts are placed one by one");
    }
    // The new place is the operand, in the kind of position the overlay has
    // unless --normalised or --pixels says otherwise; the rest stays.
    overlay_desc desc = entry.desc;
    if (!apply_position(arguments, arguments.operands()[1], "move", &desc)) {
        return kExitUsage;
    }
    const Concern concern = concern_of(entry);
    const bool in_place = arguments.has("in-place");
    int moved;
    const char *call;
    if (is_text(entry.type)) {
        overlay_text_desc text = text_of(entry);
        text.desc = desc;
        call = "overlay_text_update", moved = overlay_text_update(handle, &text, in_place ? 1 : 0);
    } else if (is_image(entry.type)) {
        overlay_image_desc image = image_of(entry);
        image.desc = desc;
        call = "overlay_image_update", moved = overlay_image_update(handle, &image);
    } else {
        call = "overlay_update", moved = overlay_update(handle, &desc);
    }
    return moved == 0 ? kExitOk : refused(call, moved, concern);
}

int run_rm(const Arguments &arguments) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    TableCopy copy;
    const overlay_table_slot *slot = slot_if_any(copy, handle);
    const uint32_t type = slot != nullptr ? slot->entry.type : 0;
    // A handle that names nothing goes to the library all the same: its
    // answer is the one to report.
    int result;
    const char *call;
    if (is_text(type)) {
        call = "overlay_text_destroy", result = overlay_text_destroy(handle);
    } else if (is_image(type)) {
        call = "overlay_image_destroy", result = overlay_image_destroy(handle);
    } else if (type == OVERLAY_TYPE_COMPOSED) {
        call = "overlay_composed_canvas_destroy", result = overlay_composed_canvas_destroy(handle);
    } else {
        call = "overlay_destroy", result = overlay_destroy(handle);
    }
    if (result == 0) {
        return kExitOk;
    }
    // The entry goes first, then its driver overlay: a refusal after the
    // entry left the table is the driver's.
    if (result == OVERLAY_ERR_GENERAL && slot != nullptr && slot->entry.kernel_id > 0 &&
        entry_left(handle, slot->entry)) {
        const overlay_entry &entry = slot->entry;
        const std::string removed = "overlay " + std::to_string(handle) + " removed from the table";
        const std::string kernel = "kernel overlay " + std::to_string(entry.kernel_id);
        if (const std::string device = device_fault(entry.channel); !device.empty()) {
            refused(call, result);
            return failed(removed + ", but its " + kernel + " stays in the driver: " + device);
        }
        std::fprintf(stderr, "zanthectl: %s; the camera driver no longer had its %s (reset?)\n",
                     removed.c_str(), kernel.c_str());
        return kExitOk;
    }
    return refused(call, result, concern_if_any(slot));
}

int run_stream(const Arguments &arguments) {
    const std::vector<std::string> &operands = arguments.operands();
    int64_t stream = 0;
    if (!parse_integer(operands[1], 0, INT32_MAX, &stream)) {
        return usage_error("STREAM must be a stream number");
    }
    const std::string number = std::to_string(stream);
    if (operands[0] == "add") {
        // Made without a main table, a stream table would only wait for the
        // next init to remove it.
        if (const std::string fault = table_fault(); !fault.empty()) {
            return failed(fault);
        }
        const std::string path = "/dev/shm/ovl_strm_" + number;
        if (access(path.c_str(), F_OK) == 0) {
            return failed("stream " + number + " exists already (\"" + path + "\")");
        }
        const int added = overlay_add_stream(static_cast<int32_t>(stream));
        return added == 0 ? kExitOk : refused("overlay_add_stream", added);
    }
    if (operands[0] == "clear") {
        const int cleared = overlay_clear_stream(0, static_cast<int32_t>(stream));
        return cleared == 0 ? kExitOk : refused("overlay_clear_stream", cleared);
    }
    return usage_error("stream takes \"add\" or \"clear\", not \"" + operands[0] + "\"");
}

// On a camera the set-up process makes the registry at boot, when the
// driver holds no overlay.  Here a table made again (or removed) would leave
// the old one's driver overlays shown (a source text burnt into every frame)
// with nothing naming them any more: the library's documented set-up
// sequence destroys each overlay of the old table first, as its client
// would.  When a driver overlay cannot be reached (its channel's device does
// not open, as without the simulated driver) nothing is changed and the
// fault is returned, so that no driver overlay outlives the table that names
// it.  Otherwise best effort: what cannot be destroyed now (no table, a busy
// lock) stays as it did before.
std::string destroy_every_overlay() {
    TableCopy copy;
    if (copy.take() == CopyResult::kDone) {
        for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
            const overlay_table_slot *slot = copy.slot(handle);
            if (slot == nullptr || slot->entry.kernel_id <= 0) {
                continue;
            }
            if (const std::string device = device_fault(slot->entry.channel); !device.empty()) {
                return "the table is left as it is: overlay " + std::to_string(handle) +
                       "'s kernel overlay " + std::to_string(slot->entry.kernel_id) +
                       " would stay in the driver: " + device;
            }
        }
    }
    overlay_destroy_all();
    return "";
}

int run_init(const Arguments &arguments) {
    uint8_t flags[OVERLAY_MAX_CHANNELS] = {};
    bool any = false;
    if (auto input = arguments.value("input")) {
        size_t start = 0;
        while (start <= input->size()) {
            const size_t comma = input->find(',', start);
            const std::string part = input->substr(start, comma - start);
            int64_t channel = 0;
            if (!parse_integer(part, 0, OVERLAY_MAX_CHANNELS - 1, &channel)) {
                return usage_error("--input takes channels 0..15, separated by commas");
            }
            flags[channel] = 1;
            any = true;
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    if (const std::string fault = destroy_every_overlay(); !fault.empty()) {
        return failed(fault);
    }
    const int result = overlay_init(any ? flags : nullptr);
    return result == 0 ? kExitOk : refused("overlay_init", result);
}

int run_deinit(const Arguments &) {
    if (const std::string fault = destroy_every_overlay(); !fault.empty()) {
        return failed(fault);
    }
    const int result = overlay_deinit();
    return result == 0 ? kExitOk : refused("overlay_deinit", result);
}

}  // namespace zanthectl
