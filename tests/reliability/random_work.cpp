/*
 * Drives the overlay library with work drawn from a random generator and counts how each call
 * ends. public_operation and registry_burst draw a handle and an operation and pass the result to
 * count, which adds to a Tally of atomics; shared_tally must map that before the fork if children
 * are to add to the same counters. set_up_registry has to succeed before the random work starts,
 * and clear_registry empties the table again. The syslog family defined at the end feeds
 * record_message, which stays idle until count_repairs_into names a tally.
 */
#include "random_work.hpp"

#include <sys/mman.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "camsim.h"
#include "table_peek.hpp"
#include "zanthe.h"

namespace reliability {

namespace {

// A plain pointer of this process: a forked child inherits its value, and a shared mapping lies at
// the same address there, so repairs of parent and child add up in one counter.
Tally *repair_tally = nullptr;

void record_message(int priority, const char *format, va_list args) {
    // The mask strips the facility: LOG_USER | LOG_WARNING is 8 | 4 = 12, and 12 & 7 = 4 still
    // counts as a warning.
    if (repair_tally == nullptr || (priority & LOG_PRIMASK) != LOG_WARNING) {
        return;
    }
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    // This must match the wording of the library's repair warning; a reworded message would leave
    // the counter at zero without an error.
    if (std::strstr(text, "; repaired ") != nullptr) {
        ++repair_tally->repairs;
    }
}

constexpr int kStreams = 4;

int random_handle(Random &random) {
    return static_cast<int>(random() % OVERLAY_MAX_HANDLES) + 1;
}
int32_t random_stream(Random &random) {
    return static_cast<int32_t>(random() % (kStreams + 1)) - 1;  // -1 .. 3
}
uint32_t random_channel(Random &random) {
    return random() % 2;
}

void count(Tally &tally, int result) {
    ++tally.operations;
    // A result of -3 goes to errors[3]. Zero and positive results, such as new handles, count as
    // operations only, and so does a code of -16 or below, which would index past the array.
    if (result < 0 && result > -Tally::kCodes) {
        ++tally.errors[-result];
    }
}

overlay_desc raw_desc(Random &random) {
    overlay_desc desc{};
    desc.width = 16 + 16 * (random() % 3);
    desc.height = 16;
    desc.buffer_count = 1;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.scale = 1.0f;
    desc.position.x = static_cast<float>(random() % 200);
    desc.position.y = static_cast<float>(random() % 200);
    return desc;
}

overlay_text_desc text_desc(Random &random) {
    overlay_text_desc text{};
    std::snprintf(text.text, sizeof text.text, random() % 4 == 0 ? "T%u %%S" : "T%u",
                  static_cast<unsigned>(random() % 1000));
    text.font_size = 16;
    text.colors[0] = 1;
    return text;
}

bool peek(int handle, overlay_entry *entry) {
    return zt::peek_under_lock(handle, entry) == 0;
}

}  // namespace

Tally *shared_tally() {
    void *memory =
        mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    return new (memory) Tally{};
}

void count_repairs_into(Tally *tally) {
    repair_tally = tally;
}

bool set_up_registry() {
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0) {
        return false;
    }
    for (int stream = 0; stream < kStreams; ++stream) {
        if (overlay_add_stream(stream) != 0) {
            return false;
        }
    }
    Random warm_up(1);
    overlay_text_desc text = text_desc(warm_up);
    const int handle = overlay_text_create(&text, 0, -1, 0);
    return handle > 0 && overlay_destroy(handle) == 0;
}

bool remake_registry() {
    overlay_destroy_all();
    if (overlay_init(nullptr) != 0) {
        return false;
    }
    for (int stream = 0; stream < kStreams; ++stream) {
        if (overlay_add_stream(stream) != 0) {
            return false;
        }
    }
    return true;
}

void public_operation(Random &random, Tally &tally) {
    const int handle = random_handle(random);
    // Destruction is as likely as creation: the table settles at about
    // three quarters full, so creations keep finding free slots.
    switch (random() % 12) {
        case 0: {
            const int32_t stream = random_stream(random);
            count(tally,
                  overlay_composed_canvas_create(random_channel(random), stream, false, 64, 32));
            break;
        }
        case 1: {
            overlay_text_desc text = text_desc(random);
            // A source overlay gets stream -1 and the flag 1; others may also draw -1, which puts
            // them on the whole channel.
            const bool source = random() % 4 == 0;
            count(tally, overlay_text_create(&text, random_channel(random),
                                             source ? -1 : random_stream(random), source ? 1 : 0));
            break;
        }
        case 2: {
            overlay_desc desc = raw_desc(random);
            const bool source = random() % 3 == 0;
            count(tally, overlay_create(&desc, random_channel(random),
                                        source ? -1 : random_stream(random), source ? 1 : 0));
            break;
        }
        case 3:
        case 4:
        case 5:
            // One call in six asks for an in-place change, which sets the visible flag without
            // listing or unlisting the handle.
            count(tally, overlay_set_visibility(handle, static_cast<int32_t>(random() % 2),
                                                random() % 6 == 0 ? 1 : 0));
            break;
        case 6: {
            // The stored priority is kept: only the dead owner may leave an
            // array out of order.
            overlay_entry stored{};
            overlay_text_desc text = text_desc(random);
            if (peek(handle, &stored)) {
                text.desc = stored.desc;
            }
            count(tally, overlay_text_update(handle, &text, random() % 2));
            break;
        }
        case 7: {
            overlay_entry stored{};
            overlay_desc desc = raw_desc(random);
            if (peek(handle, &stored)) {
                desc.priority = stored.desc.priority;
            }
            count(tally, overlay_update(handle, &desc));
            break;
        }
        // Cases 8 to 11: four draws in twelve destroy and three create. A destroy finds an overlay
        // as often as the table is full, so at 75 % both succeed equally often: 4 * 0.75 = 3.
        default:
            count(tally, overlay_destroy(handle));
            break;
    }
}

void registry_burst(Random &random, Tally &tally) {
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        count(tally, OVERLAY_ERR_GENERAL);
        return;
    }
    // A lock taken over from a dead owner also returns 0, after the repair, so the burst then runs
    // on a repaired table.
    if (overlay_table_lock(table) != 0) {
        overlay_table_unmap(table);
        count(tally, OVERLAY_ERR_GENERAL);
        return;
    }
    overlay_entry entry{};
    overlay_entry previous{};
    for (unsigned calls = 1 + random() % 8; calls > 0; --calls) {
        const int handle = random_handle(random);
        switch (random() % 4) {
            case 0:
                // The entry may still hold what an earlier peek read; clearing it also sets
                // kernel_id to 0, which marks an entry without a driver overlay.
                std::memset(&entry, 0, sizeof entry);
                entry.type = 2 + random() % 5;  // no driver overlay behind it
                entry.channel = random_channel(random);
                entry.on_source = random() % 4 == 0 ? 1 : 0;
                entry.stream = entry.on_source != 0 ? -1 : random_stream(random);
                entry.desc.priority = static_cast<int32_t>(random() % 10);
                count(tally, overlay_table_create_overlay(table, &entry));
                break;
            case 1:
            case 2:
                if (overlay_table_peek(table, handle, &entry) != 0) {
                    count(tally, OVERLAY_ERR_BAD_HANDLE);
                    break;
                }
                entry.visible = entry.visible != 0 ? 0 : 1;
                count(tally, overlay_table_update_overlay(table, handle, &entry, &previous,
                                                          random() % 6 == 0 ? 1 : 0));
                break;
            default:
                // An entry with a driver overlay is the public calls' to
                // destroy: the registry call would leave the overlay to no
                // one, and the kill test counts what kills leave.
                if (overlay_table_peek(table, handle, &entry) == 0 && entry.kernel_id > 0) {
                    count(tally, OVERLAY_ERR_BAD_HANDLE);
                    break;
                }
                count(tally, overlay_table_destroy_overlay(table, handle));
                break;
        }
    }
    // The lock lies in the mapping, so it has to be released before the unmap.
    overlay_table_unlock(table);
    overlay_table_unmap(table);
}

uint32_t clear_registry() {
    for (int handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
        overlay_destroy(handle);
    }
    // Counted after the destruction and before the reset, which would wipe out the evidence.
    const uint32_t left = camsim_overlay_count();
    camsim_reset();
    return left;
}

bool parse_options(int argc, char **argv, std::initializer_list<NumberOption> options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(argv[i + 1], &end, 10);
        // No digits leave end at the start of the value; a tail as in "10x" leaves it on the x.
        if (end == argv[i + 1] || *end != '\0') {
            return false;
        }
        const NumberOption *option = nullptr;
        for (const NumberOption &candidate : options) {
            if (std::strcmp(candidate.name, argv[i]) == 0) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            return false;
        }
        std::visit(
            [value](auto *field) {
                *field = static_cast<std::remove_reference_t<decltype(*field)>>(value);
            },
            option->value);
    }
    // Each pair adds two to the program name's one, so a complete line has an odd argc. With "prog
    // --a 1 --b" argc is 4: the first pair is stored, yet the result is false.
    return argc % 2 == 1;
}

}  // namespace reliability

extern "C" {

void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    reliability::record_message(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char *format, va_list args) {
    reliability::record_message(priority, format, args);
}

// Fortified glibc builds turn syslog calls into this one; the extra flag has no bearing on the
// counting.
void __syslog_chk(int priority, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    reliability::record_message(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char *format, va_list args) {
    reliability::record_message(priority, format, args);
}

}  // extern "C"
