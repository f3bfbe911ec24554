// status, list, show and caps: what the registry and the platform hold, as
// text for a person or as JSON (--json) for a program.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "diagnosis.hpp"
#include "json_out.hpp"
#include "shown_text.hpp"
#include "table_copy.hpp"

namespace zanthectl {

namespace {

// Counts the canvas texts in use. The lowest bit of each item_used byte decides, so bytes 1 and 3
// count while 2 does not. show_text and show_json test the same bit, which keeps this number equal
// to the number of texts they print.
int canvas_texts(const overlay_entry &entry) {
    int used = 0;
    for (uint8_t flags : entry.payload.composed.item_used) {
        used += (flags & 1u) != 0 ? 1 : 0;
    }
    return used;
}

// The text as raw bytes, stopping at the end of the field even if no zero byte was stored. Callers
// check is_text() before they read this payload part, then pass the result through printable() or
// into JSON.
std::string entry_text(const overlay_entry &entry) {
    return bounded(entry.payload.text.text, sizeof entry.payload.text.text);
}
// Counterpart of entry_text for the image part of the payload, read by callers after is_image()
// has matched. The bytes are still unchecked here.
std::string entry_path(const overlay_entry &entry) {
    return bounded(entry.payload.image.path, sizeof entry.payload.image.path);
}

// The order of the tests matters. After a wait that ends with a dead owner, held and owner_died
// are both set, and the recovery is the news worth giving. Each later test then relies on the
// earlier ones: a process number is looked at once the thread is known to be positive.
std::string lock_words(const LockState &lock) {
    if (lock.owner_died) {
        return "left held by a process that died; recovered by this read";
    }
    if (!lock.held) {
        return "free";
    }
    // The thread number is 0 when the C library is not glibc, or when the holder let go between
    // the failed attempt and the reading of the owner field.
    if (lock.thread <= 0) {
        return "held (the holder cannot be told)";
    }
    // A thread number without a process means that /proc gave no Tgid line for it, which is what
    // happens once the thread has ended.
    if (lock.process <= 0) {
        return "held by thread " + std::to_string(lock.thread) + ", which no longer runs";
    }
    std::string words = "held by process " + std::to_string(lock.process) + " (" + lock.name + ")";
    // On Linux the first thread of a process has the process's own number, so 812 and 812 print
    // once, while thread 815 of process 812 adds ", thread 815".
    if (lock.process != lock.thread) {
        words += ", thread " + std::to_string(lock.thread);
    }
    return words;
}

// Reports both flags as they are, with no precedence between them as in lock_words. A program has
// to test whether "thread", "process" and "name" are present, because unknown ones are left out
// rather than given as 0. The caller owns the returned object and hands it on with
// json_object_set_new.
json_t *lock_json(const LockState &lock) {
    json_t *object = json_object();
    json_object_set_new(object, "held", json::boolean(lock.held));
    json_object_set_new(object, "owner_died", json::boolean(lock.owner_died));
    if (lock.held && lock.thread > 0) {
        json_object_set_new(object, "thread", json::integer(lock.thread));
        if (lock.process > 0) {
            json_object_set_new(object, "process", json::integer(lock.process));
            json_object_set_new(object, "name", json::string(lock.name));
        }
    }
    return object;
}

// Counts slots by their in_use field, the same test TableCopy::slot() makes, so the total agrees
// with the number of overlays that list prints.
int used_slots(const overlay_table &table) {
    int used = 0;
    for (const overlay_table_slot &slot : table.slots) {
        used += slot.in_use != 0 ? 1 : 0;
    }
    return used;
}

// Works on the private copy, so the shared lock is already released while this prints. The lock
// line describes the first attempt to take it: a lock that was busy and then came free within the
// wait is still reported as held.
int status_text(const TableCopy &copy) {
    const overlay_table &table = copy.table();
    std::printf("table: present (\"%s\")\n", kTablePath);
    std::printf("table_version: %" PRIu32 "\n", table.table_version);
    std::printf("slots used: %d of %d\n", used_slots(table), OVERLAY_MAX_HANDLES);
    std::printf("lock: %s\n", lock_words(copy.lock()).c_str());
    bool any = false;
    for (int channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        const int source = filled_places(table.source_handles[channel]);
        const int wide = filled_places(table.channel_handles[channel]);
        // Channels with no filled place in either array are left out here to keep the text short;
        // the JSON form lists them all.
        if (source + wide == 0) {
            continue;
        }
        // The heading waits for the first channel that has something to show, and the same flag
        // later selects the "all empty" line.
        if (!any) {
            std::printf("handle arrays (places filled of %d):\n", OVERLAY_HANDLE_ARRAY_SIZE);
            any = true;
        }
        std::printf("  channel %d: source %d, every stream %d\n", channel, source, wide);
    }
    if (!any) {
        std::printf("handle arrays: all empty\n");
    }
    if (copy.streams().empty()) {
        std::printf("stream tables: none\n");
    } else {
        std::printf("stream tables:\n");
    }
    for (const StreamCopy &stream : copy.streams()) {
        // The number of filled places is counted even for a table marked "not populated", so
        // leftovers in such a table remain visible.
        std::printf("  stream %" PRId32 ": stream_version %" PRIu32 ", %s, %d of %d places\n",
                    stream.stream, stream.table.stream_version,
                    stream.table.populated != 0 ? "populated" : "not populated",
                    filled_places(stream.table.handles), OVERLAY_HANDLE_ARRAY_SIZE);
    }
    return kExitOk;
}

// Same facts as status_text, but with a fixed shape: each channel gets an item even when both
// counts are 0, and "streams" is an empty array when there are none. The _new calls of jansson
// take over the reference they are given, so root is the one value that needs an owner to free it.
int status_json(const TableCopy &copy) {
    const overlay_table &table = copy.table();
    json::Value root(json_object());
    json_object_set_new(root.get(), "table_present", json::boolean(true));
    json_object_set_new(root.get(), "table_version", json::integer(table.table_version));
    json_object_set_new(root.get(), "slots_used", json::integer(used_slots(table)));
    json_object_set_new(root.get(), "slots", json::integer(OVERLAY_MAX_HANDLES));
    json_object_set_new(root.get(), "lock", lock_json(copy.lock()));
    json_t *channels = json_array();
    for (int channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        json_t *item = json_object();
        json_object_set_new(item, "channel", json::integer(channel));
        json_object_set_new(item, "source",
                            json::integer(filled_places(table.source_handles[channel])));
        json_object_set_new(item, "every_stream",
                            json::integer(filled_places(table.channel_handles[channel])));
        json_array_append_new(channels, item);
    }
    json_object_set_new(root.get(), "channels", channels);
    json_t *streams = json_array();
    for (const StreamCopy &stream : copy.streams()) {
        json_t *item = json_object();
        json_object_set_new(item, "stream", json::integer(stream.stream));
        json_object_set_new(item, "stream_version", json::integer(stream.table.stream_version));
        json_object_set_new(item, "populated", json::boolean(stream.table.populated != 0));
        json_object_set_new(item, "places", json::integer(filled_places(stream.table.handles)));
        json_array_append_new(streams, item);
    }
    json_object_set_new(root.get(), "streams", streams);
    // A failure to write the document is turned into the exit code, so that a program reading the
    // output does not take a cut document for a success.
    return json::print(root) ? kExitOk : kExitRefused;
}

// Width and height as one pair, so that the table row and the JSON item take both from the same
// source.
struct Size {
    uint32_t width;
    uint32_t height;
};

// Stream overlays get their size per stream, so their entries hold only the
// size of the description.
Size shown_size(const overlay_entry &entry) {
    // One non-zero side is enough to use the entry's own size: 0 by 20 is shown as 0x20 and is not
    // mixed with the description. The description is used when both sides are 0.
    if (entry.width != 0 || entry.height != 0) {
        return {entry.width, entry.height};
    }
    return {entry.desc.width, entry.desc.height};
}

// Short form for the list column. Normalised coordinates are fractions and become percentages with
// four significant digits: x 0.05 and y 0.5 give "5%,50%". Any other coord_type prints the plain
// numbers, such as "64,32". position_line gives the unrounded values.
std::string position_words(const overlay_position &position) {
    char text[64];
    if (position.coord_type == OVERLAY_COORD_NORMALISED) {
        std::snprintf(text, sizeof text, "%.4g%%,%.4g%%", static_cast<double>(position.x) * 100,
                      static_cast<double>(position.y) * 100);
        return text;
    }
    return shortest(position.x) + "," + shortest(position.y);
}

// Stream -1 stands for every stream of the channel; other numbers, negative ones included, are
// printed as they are.
std::string stream_words(int32_t stream) {
    return stream == -1 ? "all" : std::to_string(stream);
}

// Picks the last column of the list by type. max_chars cuts texts and paths; the canvas count is
// short and ignores it. A type that is neither text, image nor canvas gives an empty string, which
// leaves the column blank. Going through printable() keeps control characters in a stored text
// from reaching the terminal.
std::string what_it_shows(const overlay_entry &entry, size_t max_chars) {
    if (is_text(entry.type)) {
        return printable(entry_text(entry), max_chars);
    }
    if (is_image(entry.type)) {
        return printable(entry_path(entry), max_chars);
    }
    if (entry.type == OVERLAY_TYPE_COMPOSED) {
        const int texts = canvas_texts(entry);
        return std::to_string(texts) + (texts == 1 ? " text" : " texts");
    }
    return "";
}

// Shared by list and show, so a position has the same keys in both. coord_type stays a number
// here, where the text forms interpret it. The two timestamps go through unsigned64 because
// jansson's own integers are signed. The caller owns the result.
json_t *position_json(const overlay_position &position) {
    json_t *object = json_object();
    json_object_set_new(object, "x", json::number(position.x));
    json_object_set_new(object, "y", json::number(position.y));
    json_object_set_new(object, "anchor_x", json::number(position.anchor_x));
    json_object_set_new(object, "anchor_y", json::number(position.anchor_y));
    json_object_set_new(object, "coord_type", json::integer(position.coord_type));
    json_t *stamps = json_array();
    json_array_append_new(stamps, json::unsigned64(position.timestamp[0]));
    json_array_append_new(stamps, json::unsigned64(position.timestamp[1]));
    json_object_set_new(object, "timestamp", stamps);
    return object;
}

// Prints one row per used slot, in handle order, and writes the heading just before the first row
// so that an empty table yields the "no overlays" line alone.
int list_text(const TableCopy &copy) {
    bool any = false;
    // Handles start at 1, so the upper limit is included. slot() subtracts 1 and returns null for
    // a free slot, which makes gaps between handles normal.
    for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        const overlay_table_slot *slot = copy.slot(handle);
        if (slot == nullptr) {
            continue;
        }
        if (!any) {
            // These column widths have to match those of the row format below; a change to one
            // without the other shifts the columns.
            std::printf("%6s  %-15s  %2s  %-6s  %-3s  %-3s  %4s  %-13s  %-9s  %s\n", "HANDLE",
                        "TYPE", "CH", "STREAM", "SRC", "VIS", "PRIO", "POSITION", "SIZE",
                        "TEXT OR PATH");
            any = true;
        }
        const overlay_entry &entry = slot->entry;
        const Size size = shown_size(entry);
        // The widths are minimums: a longer value pushes the rest of its row to the right and is
        // not cut. The last column has no width and is limited to 40 characters by what_it_shows
        // instead.
        std::printf("%6" PRId32 "  %-15s  %2" PRIu32 "  %-6s  %-3s  %-3s  %4" PRId32
                    "  %-13s  %-9s  %s\n",
                    handle, type_name(entry.type).c_str(), entry.channel,
                    stream_words(entry.stream).c_str(), entry.on_source != 0 ? "yes" : "no",
                    entry.visible != 0 ? "yes" : "no", entry.desc.priority,
                    position_words(entry.desc.position).c_str(),
                    (std::to_string(size.width) + "x" + std::to_string(size.height)).c_str(),
                    what_it_shows(entry, 40).c_str());
    }
    if (!any) {
        std::printf("no overlays\n");
    }
    return kExitOk;
}

// One overlay for the JSON list. Text and path are given in full, unlike the 40 characters of the
// table. The last key depends on the type, and a type that is neither text, image nor canvas gets
// none. Here "texts" is a number, whereas show_json uses the same key for an array.
json_t *list_item(int32_t handle, const overlay_entry &entry) {
    json_t *item = json_object();
    json_object_set_new(item, "handle", json::integer(handle));
    json_object_set_new(item, "type", json::string(type_name(entry.type)));
    json_object_set_new(item, "channel", json::integer(entry.channel));
    json_object_set_new(item, "stream", json::integer(entry.stream));
    json_object_set_new(item, "on_source", json::boolean(entry.on_source != 0));
    json_object_set_new(item, "visible", json::boolean(entry.visible != 0));
    json_object_set_new(item, "priority", json::integer(entry.desc.priority));
    json_object_set_new(item, "position", position_json(entry.desc.position));
    const Size size = shown_size(entry);
    json_object_set_new(item, "width", json::integer(size.width));
    json_object_set_new(item, "height", json::integer(size.height));
    if (is_text(entry.type)) {
        json_object_set_new(item, "text", json::string(entry_text(entry)));
    } else if (is_image(entry.type)) {
        json_object_set_new(item, "path", json::string(entry_path(entry)));
    } else if (entry.type == OVERLAY_TYPE_COMPOSED) {
        json_object_set_new(item, "texts", json::integer(canvas_texts(entry)));
    }
    return item;
}

// An empty table prints an empty array and still succeeds, so a program needs no special case for
// it.
int list_json(const TableCopy &copy) {
    json::Value root(json_array());
    for (int32_t handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        if (const overlay_table_slot *slot = copy.slot(handle)) {
            json_array_append_new(root.get(), list_item(handle, slot->entry));
        }
    }
    return json::print(root) ? kExitOk : kExitRefused;
}

// Two digits per byte with a space between: the bytes 0a and ff give "0a ff". The buffer of 4
// holds exactly a space, two digits and the terminating zero, so a longer format needs a larger
// buffer. A count of 0 gives an empty string.
std::string hex_bytes(const uint8_t *bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", bytes[i]);
        out += hex;
    }
    return out;
}

// Full form of a position for show, with numbers that read back as the same floats. coord_type is
// printed as a number beside its word, so a value other than OVERLAY_COORD_NORMALISED can still be
// told apart although it is labelled "(pixels)".
std::string position_line(const overlay_position &p) {
    return "x " + shortest(p.x) + ", y " + shortest(p.y) + ", anchor " + shortest(p.anchor_x) +
           "," + shortest(p.anchor_y) + ", coord_type " + std::to_string(p.coord_type) +
           (p.coord_type == OVERLAY_COORD_NORMALISED ? " (fractions)" : " (pixels)") +
           ", timestamp " + std::to_string(p.timestamp[0]) + "," + std::to_string(p.timestamp[1]);
}

// Reads exactly three values, so the array passed in must hold at least that many. They are
// printed in decimal, the same numbers that colours_json gives.
std::string colours(const uint32_t *colors) {
    return std::to_string(colors[0]) + " " + std::to_string(colors[1]) + " " +
           std::to_string(colors[2]);
}

// Prints the slot field by field, with flags as their stored numbers instead of yes or no, so
// unusual values can be seen. The "desc." prefix corresponds to the nested "desc" object of
// show_json; a field added to one function belongs in the other too.
void show_text(int32_t handle, const overlay_table_slot &slot) {
    const overlay_entry &e = slot.entry;
    const overlay_desc &d = e.desc;
    std::printf("handle: %" PRId32 "\n", handle);
    std::printf("in_use: %" PRIu32 "\n", slot.in_use);
    std::printf("stream_ref_count: %" PRIu32 "\n", slot.stream_ref_count);
    std::printf("kernel_id: %" PRId32 "\n", e.kernel_id);
    std::printf("type: %" PRIu32 " (%s)\n", e.type, type_name(e.type).c_str());
    std::printf("width: %" PRIu32 "\nheight: %" PRIu32 "\n", e.width, e.height);
    std::printf("buffer_width: %" PRIu32 "\nbuffer_height: %" PRIu32 "\n", e.buffer_width,
                e.buffer_height);
    std::printf("channel: %" PRIu32 "\n", e.channel);
    std::printf("stream: %" PRId32 "%s\n", e.stream, e.stream == -1 ? " (every stream)" : "");
    std::printf("on_source: %" PRIu32 "\nvisible: %" PRIu32 "\n", e.on_source, e.visible);
    std::printf("desc.priority: %" PRId32 "\n", d.priority);
    std::printf("desc.ignore_type_filter: %" PRIu32 "\n", d.ignore_type_filter);
    std::printf("desc.buffer_size: %" PRIu32 "\n", d.buffer_size);
    std::printf("desc.width: %" PRIu32 "\ndesc.height: %" PRIu32 "\n", d.width, d.height);
    std::printf("desc.buffer_count: %" PRIu32 "\n", d.buffer_count);
    std::printf("desc.user_buffer: %" PRIu32 "\n", d.user_buffer);
    std::printf("desc.position: %s\n", position_line(d.position).c_str());
    // The history is printed in storage order. position_history_index follows as its own line and
    // is not used to reorder the positions or to skip any.
    for (int i = 0; i < OVERLAY_POSITION_HISTORY; ++i) {
        std::printf("desc.position_history[%d]: %s\n", i,
                    position_line(d.position_history[i]).c_str());
    }
    std::printf("desc.position_history_index: %" PRIu32 "\n", d.position_history_index);
    std::printf("desc.format: %" PRIu32 "\n", d.format);
    std::printf("desc.scale: %s\n", shortest(d.scale).c_str());
    std::printf("desc.format_extra: %s\n",
                hex_bytes(d.format_extra, sizeof d.format_extra).c_str());
    std::printf("desc.create_param: %" PRIu32 "\ndesc.create_mode: %" PRIu32 "\n", d.create_param,
                d.create_mode);
    std::printf("desc.submit_flag: %" PRIu32 "\n", d.submit_flag);
    // The type decides which part of the payload is read; for a type that matches none of the
    // three branches nothing of the payload is printed.
    if (is_text(e.type)) {
        const overlay_text_part &t = e.payload.text;
        std::printf("text: %s\n", printable(entry_text(e)).c_str());
        std::printf("font_size: %" PRId32 "\nfont_size_mode: %" PRIu32 "\n", t.font_size,
                    t.font_size_mode);
        std::printf("colors: %s\n", colours(t.colors).c_str());
        std::printf("scroll_speed: %" PRId32 "\n", t.scroll_speed);
    } else if (is_image(e.type)) {
        std::printf("path: %s\n", printable(entry_path(e)).c_str());
        std::printf("mtime: %" PRIu64 "\n", e.payload.image.mtime);
    } else if (e.type == OVERLAY_TYPE_COMPOSED) {
        const overlay_composed_part &c = e.payload.composed;
        std::printf("canvas texts: %d\n", canvas_texts(e));
        for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
            // Unused places are skipped but keep their number. With places 0 and 2 in use the
            // output names text 1 and text 3.
            if ((c.item_used[i] & 1u) == 0) {
                continue;
            }
            const overlay_composed_text &item = c.items[i];
            // The item text comes from shared memory like the others, so it is bounded by its
            // field first and made printable second.
            std::printf("text %d: %s\n", i + 1,
                        printable(bounded(item.text, sizeof item.text)).c_str());
            std::printf("text %d visible: %u\n", i + 1, c.item_visible[i]);
            std::printf("text %d position: %s\n", i + 1, position_line(item.position).c_str());
            std::printf("text %d font_size: %" PRId32 "\n", i + 1, item.font_size);
            std::printf("text %d colors: %s\n", i + 1, colours(item.colors).c_str());
        }
    }
}

// Three numbers in stored order, as an array the caller must attach or free.
json_t *colours_json(const uint32_t *colors) {
    json_t *array = json_array();
    for (int i = 0; i < 3; ++i) {
        json_array_append_new(array, json::integer(colors[i]));
    }
    return array;
}

// JSON twin of show_text. Flags of the slot, the entry and the description stay integers here,
// while list_item turns on_source and visible into booleans. "type" is the number and "type_name"
// the word. Each nested object is handed to its parent by a _new call, so the caller owns just the
// returned object.
json_t *show_json(int32_t handle, const overlay_table_slot &slot) {
    const overlay_entry &e = slot.entry;
    const overlay_desc &d = e.desc;
    json_t *o = json_object();
    json_object_set_new(o, "handle", json::integer(handle));
    json_object_set_new(o, "in_use", json::integer(slot.in_use));
    json_object_set_new(o, "stream_ref_count", json::integer(slot.stream_ref_count));
    json_object_set_new(o, "kernel_id", json::integer(e.kernel_id));
    json_object_set_new(o, "type", json::integer(e.type));
    json_object_set_new(o, "type_name", json::string(type_name(e.type)));
    json_object_set_new(o, "width", json::integer(e.width));
    json_object_set_new(o, "height", json::integer(e.height));
    json_object_set_new(o, "buffer_width", json::integer(e.buffer_width));
    json_object_set_new(o, "buffer_height", json::integer(e.buffer_height));
    json_object_set_new(o, "channel", json::integer(e.channel));
    json_object_set_new(o, "stream", json::integer(e.stream));
    json_object_set_new(o, "on_source", json::integer(e.on_source));
    json_object_set_new(o, "visible", json::integer(e.visible));
    json_t *desc = json_object();
    json_object_set_new(desc, "priority", json::integer(d.priority));
    json_object_set_new(desc, "ignore_type_filter", json::integer(d.ignore_type_filter));
    json_object_set_new(desc, "buffer_size", json::integer(d.buffer_size));
    json_object_set_new(desc, "width", json::integer(d.width));
    json_object_set_new(desc, "height", json::integer(d.height));
    json_object_set_new(desc, "buffer_count", json::integer(d.buffer_count));
    json_object_set_new(desc, "user_buffer", json::integer(d.user_buffer));
    json_object_set_new(desc, "position", position_json(d.position));
    json_t *history = json_array();
    for (const overlay_position &p : d.position_history) {
        json_array_append_new(history, position_json(p));
    }
    json_object_set_new(desc, "position_history", history);
    json_object_set_new(desc, "position_history_index", json::integer(d.position_history_index));
    json_object_set_new(desc, "format", json::integer(d.format));
    json_object_set_new(desc, "scale", json::number(d.scale));
    // Raw bytes have no JSON type, so they are given as the same spaced hex string the text form
    // prints.
    json_object_set_new(desc, "format_extra",
                        json::string(hex_bytes(d.format_extra, sizeof d.format_extra)));
    json_object_set_new(desc, "create_param", json::integer(d.create_param));
    json_object_set_new(desc, "create_mode", json::integer(d.create_mode));
    json_object_set_new(desc, "submit_flag", json::integer(d.submit_flag));
    json_object_set_new(o, "desc", desc);
    if (is_text(e.type)) {
        const overlay_text_part &t = e.payload.text;
        json_object_set_new(o, "text", json::string(entry_text(e)));
        json_object_set_new(o, "font_size", json::integer(t.font_size));
        json_object_set_new(o, "font_size_mode", json::integer(t.font_size_mode));
        json_object_set_new(o, "colors", colours_json(t.colors));
        json_object_set_new(o, "scroll_speed", json::integer(t.scroll_speed));
    } else if (is_image(e.type)) {
        json_object_set_new(o, "path", json::string(entry_path(e)));
        json_object_set_new(o, "mtime", json::unsigned64(e.payload.image.mtime));
    } else if (e.type == OVERLAY_TYPE_COMPOSED) {
        const overlay_composed_part &c = e.payload.composed;
        json_t *items = json_array();
        for (int i = 0; i < MAX_NBR_COMPOSED_OVERLAYS; ++i) {
            // Same test as canvas_texts. Because places can be skipped, the position in the array
            // does not identify a text; "id" does, counting from 1 as in the text output.
            if ((c.item_used[i] & 1u) == 0) {
                continue;
            }
            const overlay_composed_text &item = c.items[i];
            json_t *t = json_object();
            json_object_set_new(t, "id", json::integer(i + 1));
            json_object_set_new(t, "visible", json::boolean(c.item_visible[i] != 0));
            json_object_set_new(t, "text", json::string(bounded(item.text, sizeof item.text)));
            json_object_set_new(t, "position", position_json(item.position));
            json_object_set_new(t, "font_size", json::integer(item.font_size));
            json_object_set_new(t, "colors", colours_json(item.colors));
            json_array_append_new(items, t);
        }
        // Attached even when no place is in use, so a canvas has a "texts" array in any case,
        // possibly an empty one.
        json_object_set_new(o, "texts", items);
    }
    return o;
}

// The capabilities that are numbers, in the order both outputs give them.
struct NumberCap {
    // Serves both as the label in the text output and as the key in the JSON, so renaming it
    // changes what programs have to look up.
    const char *name;
    // A pointer to a member, read with caps.*cap.field. Its type admits int32_t members and no
    // others, which is why the two yes/no capabilities and the format list are handled outside the
    // table.
    int32_t overlay_caps::*field;
};
// A line added here appears in both outputs without further changes, in this order in the text.
constexpr NumberCap kNumberCaps[] = {
    {"num_of_available_slots", &overlay_caps::num_of_available_slots},
    {"slots_used_per_overlay", &overlay_caps::slots_used_per_overlay},
    {"slots_used_per_text", &overlay_caps::slots_used_per_text},
    {"slots_used_per_image", &overlay_caps::slots_used_per_image},
    {"max_text_length", &overlay_caps::max_text_length},
    {"max_font_size", &overlay_caps::max_font_size},
    {"min_font_size", &overlay_caps::min_font_size},
    {"max_image_width", &overlay_caps::max_image_width},
    {"max_image_height", &overlay_caps::max_image_height},
    {"max_image_size", &overlay_caps::max_image_size},
};

// Prints the table of numbers first, then the capabilities that do not fit it. With no formats to
// show, the label "available_formats:" still appears on a line of its own.
void caps_text(const overlay_caps &caps) {
    for (const NumberCap &cap : kNumberCaps) {
        std::printf("%s: %" PRId32 "\n", cap.name, caps.*cap.field);
    }
    std::printf("pixelate_supported: %s\n", caps.pixelate_supported ? "yes" : "no");
    std::printf("scrolling_text_supported: %s\n", caps.scrolling_text_supported ? "yes" : "no");
    std::printf("available_formats:");
    for (int32_t format : caps.available_formats) {
        // An entry of -1 is passed over and does not end the loop, so formats stored after it are
        // still found: 0, -1, 3 prints " 0 3".
        if (format != -1) {
            std::printf(" %" PRId32, format);
        }
    }
    std::printf("\n");
}

// Same values as caps_text, with the yes/no ones as booleans and the formats as an array that
// leaves out the -1 entries. The caller owns the result.
json_t *caps_json(const overlay_caps &caps) {
    json_t *o = json_object();
    for (const NumberCap &cap : kNumberCaps) {
        json_object_set_new(o, cap.name, json::integer(caps.*cap.field));
    }
    json_object_set_new(o, "pixelate_supported", json::boolean(caps.pixelate_supported));
    json_object_set_new(o, "scrolling_text_supported",
                        json::boolean(caps.scrolling_text_supported));
    json_t *formats = json_array();
    for (int32_t format : caps.available_formats) {
        if (format != -1) {
            json_array_append_new(formats, json::integer(format));
        }
    }
    json_object_set_new(o, "available_formats", formats);
    return o;
}

}  // namespace

// Unlike list and show, this command handles two failures itself before leaving the rest to
// explain(): a table that does not exist, and a lock that stayed busy.
int run_status(const Arguments &arguments) {
    const bool as_json = arguments.has("json");
    TableCopy copy;
    const CopyResult result = copy.take();
    if (result == CopyResult::kNoTable) {
        // Still a status: the answer is that there is no table.
        if (as_json) {
            json::Value root(json_object());
            json_object_set_new(root.get(), "table_present", json::boolean(false));
            // The result of print is not needed, as this path returns kExitRefused either way.
            json::print(root);
        } else {
            std::printf("table: none (\"%s\" does not exist; \"zanthectl init\" makes one)\n",
                        kTablePath);
        }
        return kExitRefused;
    }
    // take() records the holder before it starts waiting, so the lock can be described although no
    // table content was copied. The lines are for people only: with --json they would put plain
    // text where a program expects a document. explain() below still supplies the exit code.
    if (result == CopyResult::kLockTimeout && !as_json) {
        std::printf("table: present (\"%s\")\nlock: %s\n", kTablePath,
                    lock_words(copy.lock()).c_str());
    }
    if (result != CopyResult::kDone) {
        return explain(result);
    }
    return as_json ? status_json(copy) : status_text(copy);
}

// Any result other than kDone ends here, because list has nothing to show without a full copy.
int run_list(const Arguments &arguments) {
    TableCopy copy;
    const CopyResult result = copy.take();
    if (result != CopyResult::kDone) {
        return explain(result);
    }
    return arguments.has("json") ? list_json(copy) : list_text(copy);
}

// The operand is checked before the copy is taken, so a mistyped handle costs the processes that
// share the lock nothing.
int run_show(const Arguments &arguments) {
    int32_t handle = 0;
    if (!handle_operand(arguments, &handle)) {
        return kExitUsage;
    }
    TableCopy copy;
    const CopyResult result = copy.take();
    if (result != CopyResult::kDone) {
        return explain(result);
    }
    const overlay_table_slot *slot = copy.slot(handle);
    // Null covers both a handle outside 1 to OVERLAY_MAX_HANDLES and one whose slot is free; the
    // message is the same for both.
    if (slot == nullptr) {
        return failed("no overlay has handle " + std::to_string(handle));
    }
    // The slot points into copy, which therefore has to stay alive until the output is complete.
    if (arguments.has("json")) {
        json::Value root(show_json(handle, *slot));
        return json::print(root) ? kExitOk : kExitRefused;
    }
    show_text(handle, *slot);
    return kExitOk;
}

// Asks the library directly and takes no TableCopy, so this function itself neither needs the
// table to have been copied nor waits for its lock. The struct is zeroed first, so it holds no
// indeterminate values when it is passed on.
int run_caps(const Arguments &arguments) {
    overlay_caps caps{};
    overlay_get_caps(&caps);
    if (arguments.has("json")) {
        json::Value root(caps_json(caps));
        return json::print(root) ? kExitOk : kExitRefused;
    }
    caps_text(caps);
    return kExitOk;
}

}  // namespace zanthectl
