// The commands that change the registry, each through the public calls a
// client process would make.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.hpp"
#include "table_copy.hpp"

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

// --at X,Y with --normalised, --anchor AX,AY and --priority, over `desc`.
bool apply_position(const Arguments &arguments, overlay_desc *desc) {
    double a = 0;
    double b = 0;
    const bool normalised = arguments.has("normalised");
    if (auto at = arguments.value("at")) {
        // The same option has two ranges: "0.5,1" is valid either way, but "640,360" is refused
        // with --normalised because both numbers exceed 1.
        const double limit = normalised ? 1.0 : 65535.0;
        if (!parse_pair(*at, 0.0, limit, &a, &b)) {
            usage_error(normalised ? "--at takes X,Y, fractions 0..1 of the picture"
                                   : "--at takes X,Y in pixels, 0..65535");
            return false;
        }
        desc->position.x = static_cast<float>(a);
        desc->position.y = static_cast<float>(b);
        // The coordinate type is set together with x and y, so giving pixels to an overlay that
        // was placed by fractions also turns it back to pixels. Leaving the old type would make
        // 640 read as a fraction.
        desc->position.coord_type = normalised ? OVERLAY_COORD_NORMALISED : 0;
    } else if (normalised) {
        usage_error("--normalised goes with --at");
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
// (after the message) when the table cannot be read.
const overlay_table_slot *peek_slot(TableCopy &copy, int32_t handle, int *exit_code) {
    // The returned slot belongs to `copy`, so the caller has to keep that object alive for as long
    // as it reads the slot. `*exit_code` is written only when the result is null.
    switch (copy.take()) {
        case CopyResult::kDone:
            break;
        case CopyResult::kNoTable:
            *exit_code = failed("no overlay table: \"/dev/shm/ovl_table\" does not exist");
            return nullptr;
        // The remaining results, a lock timeout among them, share one message here; the reading
        // commands tell them apart.
        default:
            *exit_code = failed("cannot read the overlay table");
            return nullptr;
    }
    const overlay_table_slot *slot = copy.slot(handle);
    if (slot == nullptr) {
        *exit_code = failed("no overlay has handle " + std::to_string(handle));
    }
    return slot;
}

bool is_text(uint32_t type) {
    return type == OVERLAY_TYPE_TEXT || type == OVERLAY_TYPE_MODIFIABLE_TEXT;
}
bool is_image(uint32_t type) {
    return type == OVERLAY_TYPE_IMAGE || type == OVERLAY_TYPE_SCALABLE_IMAGE;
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

// Runs after the create or update has succeeded. If showing is refused, the command ends with
// kExitRefused although the overlay exists or has been changed already.
int show_if_asked(const Arguments &arguments, int32_t handle) {
    if (arguments.has("visible")) {
        const int shown = overlay_set_visibility(handle, 1, 0);
        if (shown != 0) {
            return refused("overlay_set_visibility", shown);
        }
    }
    return kExitOk;
}

// Shared by the hide and unhide commands, which differ only in `visible`. No copy of the table is
// taken: the handle is checked for range alone, and whether it names an overlay is left to the
// library's answer.
int set_visibility(const Arguments &arguments, int32_t visible) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    const int result = overlay_set_visibility(handle, visible, arguments.has("in-place") ? 1 : 0);
    return result == 0 ? kExitOk : refused("overlay_set_visibility", result);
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

// Ends `text` or `image`: the update of `handle` when it names one, else the
// creation at the placement the options give, with the call's refusal or
// the new handle printed.  Either way the overlay is shown if asked.
template <typename Update, typename Create>
int update_or_create(const Arguments &arguments, int32_t handle, const char *update_call,
                     const Update &update, const char *create_call, const Create &create) {
    // The handle is above 0 only when slot_to_update accepted one, as its range starts at 1. On
    // this path the placement options are not parsed at all: an update leaves channel, stream and
    // source as they are.
    if (handle > 0) {
        const int updated = update(handle);
        return updated == 0 ? show_if_asked(arguments, handle) : refused(update_call, updated);
    }
    Placement placement;
    if (!parse_placement(arguments, &placement)) {
        return kExitUsage;
    }
    const int32_t created = create(placement);
    // A created handle is positive, so zero and negative results are both reported as refusals
    // with their code.
    if (created <= 0) {
        return refused(create_call, created);
    }
    // The handle is printed before the overlay is shown, so a script still learns it when showing
    // fails and can retry or remove the overlay.
    std::printf("%" PRId32 "\n", created);
    return show_if_asked(arguments, created);
}

int run_text(const Arguments &arguments) {
    overlay_text_desc text{};
    int32_t handle = 0;
    // Declared here and not inside the helper, because `slot` points into this copy and is read
    // below.
    TableCopy copy;
    const overlay_table_slot *slot = nullptr;
    if (const int exit_code = slot_to_update(arguments, copy, is_text, "text", &handle, &slot);
        exit_code != kExitOk) {
        return exit_code;
    }
    // An update starts from the stored overlay and a creation from the defaults. The options that
    // follow overwrite single fields of either, so `text NEW --handle 7 --size 30` changes the
    // words and the size of overlay 7 and keeps its colours and place.
    if (slot != nullptr) {
        text = text_of(slot->entry);
    } else {
        text.font_size = 48;
        text.colors[0] = 1;  // white glyphs
        text.colors[1] = 0;  // black outline
        text.colors[2] = 3;  // no box
        text.desc.scale = 1.0f;
    }
    // The operand replaces the text on an update too. It is read without a check, so this
    // command's `min_operands` must be at least 1.
    if (!fill_field(arguments.operands()[0], text.text, sizeof text.text, "TEXT")) {
        return kExitUsage;
    }
    int64_t value = 0;
    if (auto size = arguments.value("size")) {
        if (!parse_integer(*size, 1, 10000, &value)) {
            return usage_error("--size takes a font size in pixels");
        }
        text.font_size = static_cast<int32_t>(value);
    }
    // The flag can only switch the mode on; an update without it keeps the stored mode.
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
    if (!apply_position(arguments, &text.desc)) {
        return kExitUsage;
    }
    return update_or_create(
        arguments, handle, "overlay_text_update",
        [&](int32_t existing) {
            return overlay_text_update(existing, &text, arguments.has("in-place") ? 1 : 0);
        },
        "overlay_text_create",
        [&](const Placement &at) {
            return overlay_text_create(&text, at.channel, at.stream, at.on_source);
        });
}

int run_image(const Arguments &arguments) {
    overlay_image_desc image{};
    int32_t handle = 0;
    TableCopy copy;
    const overlay_table_slot *slot = nullptr;
    if (const int exit_code = slot_to_update(arguments, copy, is_image, "picture", &handle, &slot);
        exit_code != kExitOk) {
        return exit_code;
    }
    // Without --handle the description stays zeroed apart from the path and the position options.
    // With it, the stored description is the base and the path operand replaces the old path.
    if (slot != nullptr) {
        image = image_of(slot->entry);
    }
    if (!fill_field(arguments.operands()[0], image.path, sizeof image.path, "PATH")) {
        return kExitUsage;
    }
    if (!apply_position(arguments, &image.desc)) {
        return kExitUsage;
    }
    return update_or_create(
        arguments, handle, "overlay_image_update",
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
    overlay_desc desc = entry.desc;
    // The new place is the operand; the rest of the position stays.
    Arguments place;
    // The operand is rewritten as an --at option so that apply_position can check and store it.
    // `move 5 0.5,1 --normalised` becomes `--at 0.5,1 --normalised`. Operand 1 is read unchecked,
    // so `min_operands` must be 2 for this command.
    std::vector<std::string> args{"--at", arguments.operands()[1]};
    if (arguments.has("normalised")) {
        args.emplace_back("--normalised");
    }
    if (auto anchor = arguments.value("anchor")) {
        args.insert(args.end(), {"--anchor", *anchor});
    }
    // Only these options reach apply_position, so a move cannot alter the priority; without
    // --anchor the stored anchor stays as well.
    place.parse(args, {{"at", true}, {"normalised", false}, {"anchor", true}});
    if (!apply_position(place, &desc)) {
        return kExitUsage;
    }
    // Each kind has its own update call. For texts and pictures the content is rebuilt from the
    // entry and only the description is swapped, so the same words or path go back with the new
    // place.
    if (is_text(entry.type)) {
        overlay_text_desc text = text_of(entry);
        text.desc = desc;
        const int moved = overlay_text_update(handle, &text, arguments.has("in-place") ? 1 : 0);
        return moved == 0 ? kExitOk : refused("overlay_text_update", moved);
    }
    if (is_image(entry.type)) {
        overlay_image_desc image = image_of(entry);
        image.desc = desc;
        const int moved = overlay_image_update(handle, &image);
        return moved == 0 ? kExitOk : refused("overlay_image_update", moved);
    }
    if (entry.type == OVERLAY_TYPE_RAW) {
        const int moved = overlay_update(handle, &desc);
        return moved == 0 ? kExitOk : refused("overlay_update", moved);
    }
    return failed("handle " + std::to_string(handle) +
                  " is a canvas: it covers its stream, and its texts are placed one by one");
}

int run_rm(const Arguments &arguments) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    TableCopy copy;
    uint32_t type = 0;
    // The copy serves only to learn the kind. If it fails, `type` stays 0 and the command carries
    // on without a message of its own.
    if (copy.take() == CopyResult::kDone) {
        if (const overlay_table_slot *slot = copy.slot(handle)) {
            type = slot->entry.type;
        }
    }
    // A handle that names nothing goes to the library all the same: its
    // answer is the one to report.
    int result;
    const char *call;
    // Each kind is removed by its own call, and `call` is set beside `result` so that a refusal
    // names the function that gave it. The last branch takes raw overlays and any type the tests
    // above do not know.
    if (is_text(type)) {
        call = "overlay_text_destroy", result = overlay_text_destroy(handle);
    } else if (is_image(type)) {
        call = "overlay_image_destroy", result = overlay_image_destroy(handle);
    } else if (type == OVERLAY_TYPE_COMPOSED) {
        call = "overlay_composed_canvas_destroy", result = overlay_composed_canvas_destroy(handle);
    } else {
        call = "overlay_destroy", result = overlay_destroy(handle);
    }
    return result == 0 ? kExitOk : refused(call, result);
}

int run_stream(const Arguments &arguments) {
    const std::vector<std::string> &operands = arguments.operands();
    int64_t stream = 0;
    // The number is checked before the word, so when both operands are wrong the message is about
    // STREAM. Both operands are read unchecked, which needs `min_operands` to be 2.
    if (!parse_integer(operands[1], 0, INT32_MAX, &stream)) {
        return usage_error("STREAM must be a stream number");
    }
    if (operands[0] == "add") {
        const int added = overlay_add_stream(static_cast<int32_t>(stream));
        return added == 0 ? kExitOk : refused("overlay_add_stream", added);
    }
    if (operands[0] == "clear") {
        const int cleared = overlay_clear_stream(0, static_cast<int32_t>(stream));
        return cleared == 0 ? kExitOk : refused("overlay_clear_stream", cleared);
    }
    return usage_error("stream takes \"add\" or \"clear\", not \"" + operands[0] + "\"");
}

int run_init(const Arguments &arguments) {
    uint8_t flags[OVERLAY_MAX_CHANNELS] = {};
    bool any = false;
    if (auto input = arguments.value("input")) {
        size_t start = 0;
        // The comparison is <= so that a trailing comma is noticed: "1," has size 2, the next part
        // starts at 2 and is empty, and it goes to parse_integer like any other part. With < the
        // loop would end there quietly.
        while (start <= input->size()) {
            const size_t comma = input->find(',', start);
            // For the last part `comma` is npos, and the huge length that results is cut by substr
            // to the end of the string. "0,3" gives "0" and then "3".
            const std::string part = input->substr(start, comma - start);
            int64_t channel = 0;
            if (!parse_integer(part, 0, OVERLAY_MAX_CHANNELS - 1, &channel)) {
                return usage_error("--input takes channels 0..15, separated by commas");
            }
            // Naming a channel twice just sets the same flag again.
            flags[channel] = 1;
            any = true;
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    // A null pointer tells the library that no channels were chosen, which is different from
    // passing an array of zeros.
    const int result = overlay_init(any ? flags : nullptr);
    return result == 0 ? kExitOk : refused("overlay_init", result);
}

int run_deinit(const Arguments &) {
    const int result = overlay_deinit();
    return result == 0 ? kExitOk : refused("overlay_deinit", result);
}

}  // namespace zanthectl
