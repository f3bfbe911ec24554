/*
 * Runs the frame loop of an encoder and compares what the driver shows for a stream with what the
 * stream's context and the shared table say. run_encoder makes the contexts, sets up a frame for
 * each stream in turn, and hands the context to check_map while its local copies are still those
 * of that frame. check_map holds the table lock from its version test to its last comparison, so
 * the helpers that read the table take no lock themselves. Mismatches raise counters in the
 * caller's Tally and print a line; they don't stop the loop.
 */
#include "encoder_work.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "camsim.h"
#include "driver_overlays.hpp"
#include "phrasemill.h"
#include "zanthe.h"

namespace reliability {

namespace {

// The request lives beside its context for the whole run, so each frame's set-up gets the request
// the previous one left, not a cleared one.
struct Stream {
    overlay_stream_context *context = nullptr;
    overlay_encode_request request{};
};

// Lines of what went wrong, printed until 20 have been printed by this process.
void complain(const std::string &what) {
    static int printed = 0;
    // Counts calls, not only printed lines; the tallies still rise once the output has stopped.
    if (printed++ < 20) {
        std::fprintf(stderr, "encoder: %s\n", what.c_str());
    }
}

bool is_local_handle(const overlay_stream_context &context, int handle) {
    return std::find(std::begin(context.overlay_handles), std::end(context.overlay_handles),
                     handle) != std::end(context.overlay_handles);
}

// The entry the table holds at `handle` still names `kernel_id`, the driver
// overlay a raw local copy shows, and belongs to the stream: that overlay is
// not destroyed, so its id names no other.  (An update in place, which
// changes no version, may have made the entry a text meanwhile; the stream
// follows it at its next refresh.)
bool still_names(const overlay_table &table, const overlay_stream_context &context, int handle,
                 int32_t kernel_id) {
    // Handles are slot indexes plus one, so 0 and negative values must be turned away before
    // `handle - 1` indexes the slots.
    if (handle < 1 || handle > OVERLAY_MAX_HANDLES) {
        return false;
    }
    const overlay_table_slot &slot = table.slots[handle - 1];
    const overlay_entry &entry = slot.entry;
    // Stream -1 marks an overlay of the whole channel, which belongs to every stream of it.
    return slot.in_use == 1 && entry.kernel_id == kernel_id && entry.on_source == 0 &&
           entry.channel == context.channel &&
           (entry.stream == -1 || entry.stream == static_cast<int32_t>(context.stream));
}

// Overlays the channel's array and the stream's table list for the stream.
std::vector<int> listed_for(const overlay_table &table, const overlay_stream_context &context) {
    // Turns the slot indexes of both arrays into handles; call it with the table lock held. With
    // index 3 in the channel's array and slot 3 in use by an entry of stream -1, the result has
    // handle 4.
    std::vector<int> handles;
    auto take = [&](const int8_t *array, bool stream_array) {
        for (int place = 0; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
            const int8_t index = array[place];
            // Empty places hold -1. The range test comes first because the index is then used on
            // the slots.
            if (index < 0 || index >= OVERLAY_MAX_HANDLES || table.slots[index].in_use != 1) {
                continue;
            }
            const overlay_entry &entry = table.slots[index].entry;
            // Each array accepts only its own kind of entry, so an overlay present in both arrays
            // is taken from one of them only.
            const bool belongs =
                entry.on_source == 0 && entry.channel == context.channel &&
                (stream_array ? entry.stream == int32_t(context.stream) : entry.stream == -1);
            if (belongs) {
                handles.push_back(index + 1);
            }
        }
    };
    take(table.channel_handles[context.channel], false);
    // The stream's places count only once its table is marked populated; in a table of zero bytes
    // each place would read as slot 0.
    if (context.stream_table != nullptr && context.stream_table->populated == 1) {
        take(context.stream_table->handles, true);
    }
    return handles;
}

void check_map(const overlay_stream_context &context, Tally &tally) {
    overlay_table *table = context.main_table;
    // A frame whose lock can't be taken counts neither as checked nor as passed over.
    if (table == nullptr || overlay_table_lock(table) != 0) {
        return;
    }
    // A registry removed under the frame (its set-up marks the table in its
    // reserved bytes) is passed over too: the next frame follows the new one.
    const bool unchanged = table->reserved[0] == 0 &&
                           table->table_version == context.seen_table_version &&
                           (context.stream_table == nullptr ||
                            context.stream_table->stream_version == context.seen_stream_version);
    if (!unchanged) {
        ++tally.maps_passed_over;
        overlay_table_unlock(table);
        return;
    }
    ++tally.map_checks;
    const std::string stream = "stream " + std::to_string(context.stream);
    const std::vector<uint32_t> map = zt::visible_map(context.stream);
    // The visible local overlays with a kernel overlay, and their slots.
    struct Shown {
        uint32_t id;
        int slot;
    };
    std::vector<Shown> expected;
    for (int k = 0; k < OVERLAY_HANDLE_ARRAY_SIZE; ++k) {
        const overlay_table_slot &local = context.local_overlays[k];
        // Overlays without a kernel overlay can't appear in the driver's map, so they aren't
        // expected there. The test for a positive id also keeps the cast to unsigned exact.
        if (local.in_use != 0 && local.entry.visible != 0 && local.entry.kernel_id > 0) {
            expected.push_back({static_cast<uint32_t>(local.entry.kernel_id), k});
        }
    }
    // First direction: every id in the map needs a visible local copy and a living owner.
    for (const uint32_t id : map) {
        const auto shown =
            std::find_if(expected.begin(), expected.end(),
                         [id](const Shown &candidate) { return candidate.id == id; });
        if (shown == expected.end()) {
            ++tally.foreign_ids;
            complain(stream + " shows kernel overlay " + std::to_string(id) +
                     ", no visible overlay of its own");
            continue;
        }
        const overlay_entry &copy = context.local_overlays[shown->slot].entry;
        camsim_overlay_info info{};
        // A raw overlay's kernel id comes from its table entry, so the table is asked about it;
        // for other types the driver is asked whether the id exists. Local copy k and
        // `overlay_handles[k]` describe the same overlay, hence the shared slot number.
        const bool ok =
            copy.type == OVERLAY_TYPE_RAW
                ? still_names(*table, context, context.overlay_handles[shown->slot], copy.kernel_id)
                : camsim_overlay_get(id, &info) == 0;
        if (!ok) {
            ++tally.foreign_ids;
            complain(stream + " shows kernel overlay " + std::to_string(id) +
                     (copy.type == OVERLAY_TYPE_RAW ? ", which no overlay of it names now"
                                                    : ", which the driver does not hold"));
        }
    }
    // Second direction: an overlay the context holds as visible but the map lacks is missing.
    for (const Shown &shown : expected) {
        if (std::find(map.begin(), map.end(), shown.id) == map.end()) {
            ++tally.missing_ids;
            complain(stream + " leaves its overlay " + std::to_string(shown.id) +
                     " out of its map");
        }
    }
    const std::vector<int> listed = listed_for(*table, context);
    // The two arrays can list up to 16 overlays while the context has 8 local places. With 5 of
    // the channel and 4 of the stream, 9 are listed, one can't be local, and the comparison is
    // skipped.
    if (listed.size() <= OVERLAY_HANDLE_ARRAY_SIZE) {
        for (const int handle : listed) {
            if (!is_local_handle(context, handle)) {
                ++tally.missing_ids;
                complain(stream + " did not take in listed overlay " + std::to_string(handle));
            }
        }
    }
    overlay_table_unlock(table);
}

}  // namespace

void run_encoder(const EncoderRun &run, Tally &tally) {
    const int fd = overlay_get_channel_fd(0);
    std::vector<Stream> streams(run.streams.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        streams[s].context =
            overlay_stream_context_create(fd, 0, run.streams[s], 2, 640, 360, 640, 360, 7);
    }
    phrasemill_context *formatter = phrasemill_init(nullptr);
    for (long frame = 0;; ++frame) {
        // Read before the frame, not after it, so that a full frame is still set up and checked
        // after the stop was seen.
        const bool last = run.stop != nullptr && run.stop->load() != 0;
        timeval now{};
        gettimeofday(&now, nullptr);
        // One time for the whole pass, so clocks in different streams are given the same instant.
        const text_modifier_args args{formatter, &now};
        for (Stream &stream : streams) {
            // A stream that got no context is left out while the others go on.
            if (stream.context == nullptr) {
                continue;
            }
            overlay_setup_in_encreq(stream.context, &stream.request, &args);
            // Counts per stream: three streams with contexts add 3 in each pass.
            ++tally.frames;
            if (run.check_maps) {
                check_map(*stream.context, tally);
            }
        }
        // Leaves before the callback, so nothing this process does there changes the table after
        // the last check.
        if (last) {
            break;
        }
        if (run.between_frames) {
            run.between_frames(frame);
        }
        if (run.frame_us > 0) {
            usleep(static_cast<useconds_t>(run.frame_us));
        }
    }
    for (Stream &stream : streams) {
        overlay_stream_context_destroy(stream.context);
    }
    phrasemill_exit(formatter);
}

}  // namespace reliability
