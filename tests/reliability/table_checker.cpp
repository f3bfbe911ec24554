/*
 * Reads the overlay table and the stream tables under /dev/shm and returns the broken rules it
 * finds as lines of text, or an empty list. A pass over the slots comes first, then one over the
 * handle arrays, which also counts how often each slot is listed. The counts are compared with the
 * stored reference counts last, because they are complete only after every array has been read.
 * Nothing is changed and no lock is taken, so the caller must make sure that nobody writes
 * meanwhile.
 */
#include "table_checker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace reliability {

namespace {

// The kind of array being checked. It decides what the number passed along with it means: a
// channel for the first two, a stream for the third.
enum class Home { kSource, kChannel, kStream };

// Serves a single run: the listing counts start at zero and only grow, so a second run on the same
// object would count every listing twice.
struct Checker {
    const overlay_table *table;
    std::vector<std::string> found;
    int listings[OVERLAY_MAX_HANDLES] = {};  // arrays listing each slot, all kinds
    unsigned stream_listings[OVERLAY_MAX_HANDLES] = {};

    void report(const std::string &where, const std::string &what) {
        found.push_back(where + ": " + what);
    }

    void check_slots() {
        for (int i = 0; i < OVERLAY_MAX_HANDLES; ++i) {
            const overlay_table_slot &slot = table->slots[i];
            const std::string where = "slot " + std::to_string(i);
            if (slot.in_use == 0) {
                const auto *bytes = reinterpret_cast<const unsigned char *>(&slot);
                // If the first byte is zero and every byte equals its neighbour, all are zero.
                // Padding is included, so a slot has to be cleared as a whole.
                if (bytes[0] != 0 || std::memcmp(bytes, bytes + 1, sizeof slot - 1) != 0) {
                    report(where, "free but not all zeros");
                }
            } else if (slot.in_use != 1) {
                report(where, "in_use " + std::to_string(slot.in_use));
            } else if (slot.entry.type < OVERLAY_TYPE_RAW ||
                       slot.entry.type > OVERLAY_TYPE_COMPOSED) {
                // Type 0 lands here, as in a slot marked in use whose entry is still zeroed. The
                // chain reports at most one fault per slot.
                report(where, "in use with type " + std::to_string(slot.entry.type));
            } else if (slot.entry.channel >= OVERLAY_MAX_CHANNELS) {
                report(where, "channel " + std::to_string(slot.entry.channel));
            }
        }
    }

    // An overlay has exactly one home: on_source wins over the stream, and the stream over the
    // channel. Visibility is not considered, because an overlay hidden in place may stay listed.
    bool belongs(const overlay_entry &entry, Home home, int number) const {
        switch (home) {
            case Home::kSource:
                return entry.on_source != 0 && entry.channel == static_cast<uint32_t>(number);
            case Home::kChannel:
                return entry.on_source == 0 && entry.stream == -1 &&
                       entry.channel == static_cast<uint32_t>(number);
            case Home::kStream:
                // The test against -1 matters for a file named ovl_strm_-1, which would otherwise
                // count as home to every overlay without a stream.
                return entry.on_source == 0 && entry.stream != -1 && entry.stream == number;
        }
        return false;
    }

    // Returns how many overlays the array lists.
    int check_array(const int8_t *array, Home home, int number, const std::string &where) {
        int listed = 0;
        bool ended = false;
        int32_t last_priority = 0;
        for (int place = 0; place < OVERLAY_HANDLE_ARRAY_SIZE; ++place) {
            const int value = array[place];
            const std::string at = where + " place " + std::to_string(place);
            if (value == -1) {
                // Goes on after a gap, so that overlays listed behind it are still found and
                // counted.
                ended = true;
                continue;
            }
            if (value < 0 || value >= OVERLAY_MAX_HANDLES) {
                report(at, "holds " + std::to_string(value));
                // Such a value must not reach table->slots, where it would index outside the
                // array.
                continue;
            }
            if (ended) {
                report(at, "follows an empty place");
            }
            // Looks only at the places before this one, so the first listing passes. A repeat is
            // not counted: {3, 4, 4} gives slot 4 one listing.
            if (std::find(array, array + place, array[place]) != array + place) {
                report(at, "lists slot " + std::to_string(value) + " again");
                continue;
            }
            const overlay_table_slot &slot = table->slots[value];
            if (slot.in_use != 1) {
                report(at, "lists free slot " + std::to_string(value));
                continue;
            }
            // No `continue` here: a misplaced overlay still counts as listed and takes part in the
            // order check. In {3, 8} on stream 2, slot 3 is misplaced, and slot 8 is still
            // reported for priority 6 after 3.
            if (!belongs(slot.entry, home, number)) {
                report(at, "lists slot " + std::to_string(value) + ", which belongs elsewhere");
            }
            const int32_t priority = slot.entry.desc.priority;
            // Equal priorities may follow each other. The comparison is with the last counted
            // overlay, so skipped places do not affect it.
            if (listed > 0 && priority > last_priority) {
                report(at, "priority " + std::to_string(priority) + " after " +
                               std::to_string(last_priority));
            }
            last_priority = priority;
            ++listed;
            ++listings[value];
            if (home == Home::kStream) {
                ++stream_listings[value];
            }
        }
        return listed;
    }

    void check_stream_tables() {
        DIR *dir = opendir("/dev/shm");
        if (dir == nullptr) {
            report("/dev/shm", "cannot be listed");
            return;
        }
        while (const dirent *item = readdir(dir)) {
            int stream = 0;
            char canonical[64];
            if (std::sscanf(item->d_name, "ovl_strm_%d", &stream) != 1) {
                continue;
            }
            // sscanf ignores what follows the number and accepts leading zeros. Writing the name
            // again and comparing rejects ovl_strm_01 or ovl_strm_1x, which would otherwise pass
            // for stream 1.
            std::snprintf(canonical, sizeof canonical, "ovl_strm_%d", stream);
            if (std::strcmp(canonical, item->d_name) != 0) {
                continue;
            }
            check_stream_table(std::string("/dev/shm/") + item->d_name, stream);
        }
        closedir(dir);
    }

    void check_stream_table(const std::string &path, int stream) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            report(path, "cannot be read");
            return;
        }
        // With another size the bytes cannot be read as this structure, so the contents are not
        // looked at.
        if (status.st_size != static_cast<off_t>(sizeof(overlay_stream_table))) {
            close(fd);
            report(path, std::to_string(status.st_size) + " bytes");
            return;
        }
        // Works on a private copy, so the array and `populated` come from the same read.
        overlay_stream_table shown{};
        const ssize_t got = pread(fd, &shown, sizeof shown, 0);
        close(fd);
        if (got != static_cast<ssize_t>(sizeof shown)) {
            report(path, "short read");
            return;
        }
        const int listed = check_array(shown.handles, Home::kStream, stream, path);
        // Checked in one direction only: a table that lists nothing may have any value in
        // `populated`.
        if (listed > 0 && shown.populated != 1) {
            report(path, "lists overlays with populated " + std::to_string(shown.populated));
        }
    }

    void check_counts() {
        for (int i = 0; i < OVERLAY_MAX_HANDLES; ++i) {
            if (listings[i] > 1) {
                report("slot " + std::to_string(i),
                       "listed in " + std::to_string(listings[i]) + " arrays");
            }
            // Free slots are compared as well, so a count left behind in one is reported here too.
            // For example, a stored 5 with listings in two stream tables is a mismatch.
            if (table->slots[i].stream_ref_count != stream_listings[i]) {
                report("slot " + std::to_string(i),
                       "stream_ref_count " + std::to_string(table->slots[i].stream_ref_count) +
                           ", listed in " + std::to_string(stream_listings[i]) + " stream tables");
            }
        }
    }
};

}  // namespace

std::vector<std::string> check_registry(const overlay_table *table) {
    // The listing counts are not named here and take their zero initializers from the struct.
    Checker checker{table, {}};
    checker.check_slots();
    for (int channel = 0; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        checker.check_array(table->source_handles[channel], Home::kSource, channel,
                            "source_handles[" + std::to_string(channel) + "]");
        checker.check_array(table->channel_handles[channel], Home::kChannel, channel,
                            "channel_handles[" + std::to_string(channel) + "]");
    }
    checker.check_stream_tables();
    checker.check_counts();
    return checker.found;
}

}  // namespace reliability
