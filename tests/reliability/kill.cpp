// Kill test: a child works on the table through the public calls and the
// registry calls and is SIGKILLed at a random point; after each kill a fresh
// process must take the lock within a second and find every rule of the
// registry kept, and every driver overlay must be named by an entry or by
// the record of a client call in flight (the next client call destroys
// what a dead call's place names).  Then the same with encoders: a client shows overlays of
// every kind in stream 0, and each round an encoder process sets up frames
// of stream 0 back to back (changing the table itself every few frames, so
// that it destroys and makes its overlays again) and is SIGKILLed wherever
// it is, inside driver requests too (the simulated driver finishes or
// undoes a request whose caller died, as a kernel completes one); after the
// takeover and check, every driver overlay must be the client's or named by
// the stream's record, and after the last round the stream's next context
// must leave only the client's.  Seeded, so a failing round can be
// replayed.
//
//   reliability_kill [--rounds N] [--encoder-rounds E] [--seed S] [--max-delay-us D]
//                    [--max-encoder-delay-us DE] [--init-rounds I]
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camsim.h"
#include "driver_overlays.hpp"
#include "encoder_record.hpp"
#include "encoder_work.hpp"
#include "random_work.hpp"
#include "raw_overlay.hpp"
#include "table_checker.hpp"
#include "table_peek.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using namespace reliability;

struct Options {
    long rounds = 300;
    long encoder_rounds = 200;
    unsigned long seed = 1;
    long max_delay_us = 3000;
    long max_encoder_delay_us = 20000;
    long init_rounds = 20;
};

bool parse(int argc, char **argv, Options *options) {
    return parse_options(argc, argv,
                         {{"--rounds", &options->rounds},
                          {"--encoder-rounds", &options->encoder_rounds},
                          {"--seed", &options->seed},
                          {"--max-delay-us", &options->max_delay_us},
                          {"--max-encoder-delay-us", &options->max_encoder_delay_us},
                          {"--init-rounds", &options->init_rounds}}) &&
           options->max_delay_us > 0 && options->max_encoder_delay_us > 0;
}

// Kernel ids a record's place names: its ids, also those whose destruction
// was in flight, and the reply of a creation in flight.
void add_named(const zt::EncoderRecordPlace &place, std::vector<uint32_t> &ids) {
    for (const int32_t id : place.ids) {
        if (id != 0 && id != INT32_MIN) {
            ids.push_back(static_cast<uint32_t>(id > 0 ? id : -id));
        }
    }
    uint32_t created = 0;
    std::memcpy(&created, place.creation + 380, sizeof created);
    if (place.creating != 0 && created != 0) {
        ids.push_back(created);
    }
}

// Kernel ids the record of stream 0 names, in any place.
std::vector<uint32_t> recorded_overlays() {
    std::vector<uint32_t> ids;
    zt::EncoderRecord record{};
    if (zt::read_encoder_record(0, 0, &record)) {
        for (const zt::EncoderRecordPlace &place : record.places) {
            add_named(place, ids);
        }
    }
    return ids;
}

// Kernel ids the entries in use and the client calls' record name.
std::vector<uint32_t> named_by_clients() {
    std::vector<uint32_t> ids;
    overlay_table *table = overlay_table_map();
    if (table != MAP_FAILED) {
        for (const overlay_table_slot &slot : table->slots) {
            if (slot.in_use == 1 && slot.entry.kernel_id > 0) {
                ids.push_back(static_cast<uint32_t>(slot.entry.kernel_id));
            }
        }
        overlay_table_unmap(table);
    }
    static zt::ClientRecord record;
    if (zt::read_client_record(&record)) {
        for (const zt::EncoderRecordPlace &place : record.places) {
            add_named(place, ids);
        }
    }
    return ids;
}

bool has(const std::vector<uint32_t> &ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

double now_ms() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void work(unsigned long seed, Tally *tally) {
    Random random(static_cast<Random::result_type>(seed));
    for (;;) {
        if (random() % 2 == 0) {
            registry_burst(random, *tally);
        } else {
            public_operation(random, *tally);
        }
    }
}

// What the process that takes the lock over reports.
struct Takeover {
    double lock_ms = 0;
    int owner_dead = 0;
    int violations = 0;
    int lock_result = 0;
};

// In a fresh process: takes the lock (with try-lock on odd rounds, which
// reports a dead owner), checks the registry and hands back what it found.
int check_in_child(long round, Tally *tally, Takeover *out) {
    count_repairs_into(tally);
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        out->lock_result = -1;
        return 1;
    }
    const double start = now_ms();
    int result;
    if (round % 2 == 1) {
        // Nothing else runs: only a dead owner can hold the lock.
        result = overlay_table_try_lock(table);
        if (result == EOWNERDEAD) {
            out->owner_dead = 1;
            result = 0;
        }
    } else {
        result = overlay_table_lock(table);
    }
    out->lock_ms = now_ms() - start;
    out->lock_result = result;
    if (result != 0) {
        return 1;
    }
    const std::vector<std::string> broken = check_registry(table);
    out->violations = static_cast<int>(broken.size());
    for (size_t i = 0; i < broken.size() && i < 10; ++i) {
        std::fprintf(stderr, "round %ld: %s\n", round, broken[i].c_str());
    }
    overlay_table_unlock(table);
    overlay_table_unmap(table);
    return broken.empty() ? 0 : 1;
}

// A fresh process takes the lock over (within a second) and checks the
// registry; the failures (0 or 1), with what it found added to `tally`.
long take_over_and_check(long round, Tally *tally, Takeover *takeover, double *slowest_ms) {
    *takeover = Takeover{};
    const double start = now_ms();
    const pid_t checker = fork();
    if (checker == 0) {
        _exit(check_in_child(round, tally, takeover));
    }
    int status = 0;
    bool finished = false;
    while (!finished && now_ms() - start < 1000.0) {
        finished = waitpid(checker, &status, WNOHANG) == checker;
        if (!finished) {
            usleep(1000);
        }
    }
    long failures = 0;
    if (!finished) {
        kill(checker, SIGKILL);
        waitpid(checker, &status, 0);
        std::fprintf(stderr, "round %ld: the lock was not taken within a second\n", round);
        ++failures;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "round %ld: lock result %d, %d violations\n", round,
                     takeover->lock_result, takeover->violations);
        ++failures;
    }
    tally->owner_dead += static_cast<uint64_t>(takeover->owner_dead);
    tally->violations += static_cast<uint64_t>(takeover->violations);
    *slowest_ms = std::max(*slowest_ms, takeover->lock_ms);
    return failures;
}

// The client's overlays for the encoder rounds, all shown: a raw overlay
// and a canvas for every stream, a text, a clock and a counter in stream 0.
// The handle of the text the encoders show and hide; -1 on failure.
int show_client_overlays() {
    overlay_desc raw = zt::argb_overlay_desc(32, 16, 0, 0);
    std::vector<int> handles = {overlay_create(&raw, 0, -1, 0)};
    int toggled = -1;
    for (const char *text : {"Gate 3", "%H:%M:%S", "Frame %S.%f"}) {
        overlay_text_desc desc{};
        std::snprintf(desc.text, sizeof desc.text, "%s", text);
        desc.font_size = 24;
        desc.colors[0] = 1;
        desc.desc.scale = 1.0f;
        handles.push_back(overlay_text_create(&desc, 0, 0, 0));
        if (toggled < 0) {
            toggled = handles.back();
        }
    }
    const int canvas = overlay_composed_canvas_create(0, -1, false, 640, 360);
    handles.push_back(canvas);
    overlay_composed_text item{};
    std::snprintf(item.text, sizeof item.text, "North");
    item.font_size = 24;
    item.colors[0] = 1;
    const int id = overlay_composed_add_text(canvas, &item);
    if (id <= 0 || overlay_composed_set_overlay_visibility(canvas, id, true) != 0) {
        return -1;
    }
    for (const int handle : handles) {
        if (handle <= 0 || overlay_set_visibility(handle, 1, 0) != 0) {
            return -1;
        }
    }
    return toggled;
}

[[noreturn]] void encode(int toggled, Tally *tally) {
    EncoderRun run;
    run.streams = {0};
    run.frame_us = 0;
    // Every third frame the table changes: the next one refreshes, destroys
    // the stream's overlays and makes them again.
    run.between_frames = [toggled](long frame) {
        if (frame % 3 == 2) {
            overlay_set_visibility(toggled, static_cast<int32_t>(frame / 3 % 2), 0);
        }
    };
    run_encoder(run, *tally);
    _exit(0);
}

// What the encoder rounds found in the driver.
struct EncoderRounds {
    uint32_t clients = 0;  // the client's own overlays
    uint32_t most = 0;     // the most after a kill
    uint32_t left = 0;     // after the last round's successor context
    long failures = 0;
};

EncoderRounds kill_encoders(const Options &options, Random &delays, Tally *tally,
                            Takeover *takeover, double *slowest_ms) {
    EncoderRounds found;
    const int toggled = show_client_overlays();
    if (toggled <= 0) {
        std::fprintf(stderr, "kill test: the client's overlays could not be shown\n");
        found.failures = 1;
        return found;
    }
    const std::vector<uint32_t> clients = zt::live_overlays();
    found.clients = static_cast<uint32_t>(clients.size());
    for (long round = 0; round < options.encoder_rounds; ++round) {
        const pid_t encoder = fork();
        if (encoder == 0) {
            encode(toggled, tally);
        }
        if (encoder < 0) {
            std::perror("fork");
            ++found.failures;
            return found;
        }
        usleep(static_cast<useconds_t>(delays() %
                                       static_cast<unsigned long>(options.max_encoder_delay_us)));
        kill(encoder, SIGKILL);
        waitpid(encoder, nullptr, 0);
        ++tally->kills;
        found.failures += take_over_and_check(options.rounds + round, tally, takeover, slowest_ms);
        const std::vector<uint32_t> live = zt::live_overlays();
        found.most = std::max(found.most, static_cast<uint32_t>(live.size()));
        // Every overlay is the client's or named by a record.
        const std::vector<uint32_t> recorded = recorded_overlays();
        for (const uint32_t id : live) {
            if (has(clients, id) || has(recorded, id)) {
                continue;
            }
            std::fprintf(stderr, "encoder round %ld: kernel overlay %u is named nowhere\n", round,
                         id);

            ++found.failures;
        }
    }
    // The stream's next context destroys what the last encoder left.
    overlay_stream_context_destroy(
        overlay_stream_context_create(overlay_get_channel_fd(0), 0, 0, 2, 640, 360, 640, 360, 7));
    found.left = camsim_overlay_count();
    if (found.left != found.clients) {
        std::fprintf(stderr, "kill test: %u overlays left in the driver, the client has %u\n",
                     found.left, found.clients);
        ++found.failures;
    }
    return found;
}

// ---- one encoder per stream, and registries made again under it ----------
//
// I rounds: an encoder of stream 0 runs; a second encoder process of the
// stream must be refused; the set-up process makes the registry again
// (overlay_destroy_all, overlay_init) and the client shows its overlays
// anew; within a second the running encoder must show the new raw overlay
// and still hold the stream (a second encoder refused again); then it is
// killed.  At the end the stream's next context leaves only the client's.
struct InitRounds {
    long refused = 0;
    double slowest_follow_ms = 0;
    long failures = 0;
};

// Whether a second encoder process of stream 0 is refused its context.
bool second_encoder_refused() {
    const pid_t second = fork();
    if (second == 0) {
        _exit(overlay_stream_context_create(overlay_get_channel_fd(0), 0, 0, 2, 640, 360, 640, 360,
                                            7) == nullptr
                  ? 0
                  : 1);
    }
    int status = -1;
    waitpid(second, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits up to a second for `holds`; the milliseconds waited, or -1.
template <typename Condition>
double wait_for(Condition holds) {
    const double start = now_ms();
    while (!holds()) {
        if (now_ms() - start > 1000.0) {
            return -1;
        }
        usleep(200);
    }
    return now_ms() - start;
}

InitRounds remake_under_encoders(const Options &options, Tally *tally) {
    InitRounds found;
    auto fail = [&](long round, const char *what) {
        std::fprintf(stderr, "init round %ld: %s\n", round, what);
        ++found.failures;
    };
    int toggled = show_client_overlays();
    for (long round = 0; round < options.init_rounds; ++round) {
        const pid_t encoder = fork();
        if (encoder == 0) {
            encode(toggled, tally);
        }
        const auto holds = [encoder] { return overlay_stream_context_holder(0, 0) == encoder; };
        if (toggled <= 0 || encoder < 0 || wait_for(holds) < 0) {
            fail(round, "the encoder did not take stream 0");
        }
        found.refused += second_encoder_refused() ? 1 : 0;
        toggled = remake_registry() ? show_client_overlays() : -1;
        if (toggled <= 0) {
            fail(round, "the registry could not be made again");
        }
        overlay_entry raw{};
        const auto raw_id = static_cast<uint32_t>(
            zt::peek_under_lock(1, &raw) == 0 && raw.type == OVERLAY_TYPE_RAW ? raw.kernel_id : 0);
        const double followed = wait_for([raw_id] { return has(zt::visible_map(0), raw_id); });
        if (raw_id == 0 || followed < 0) {
            fail(round, "the encoder did not show the new registry's raw overlay within a second");
        }
        found.slowest_follow_ms = std::max(found.slowest_follow_ms, followed);
        if (wait_for(holds) < 0) {
            fail(round, "the encoder did not take stream 0 in the new registry");
        }
        found.refused += second_encoder_refused() ? 1 : 0;
        kill(encoder, SIGKILL);
        waitpid(encoder, nullptr, 0);
        ++tally->kills;
    }
    overlay_stream_context_destroy(
        overlay_stream_context_create(overlay_get_channel_fd(0), 0, 0, 2, 640, 360, 640, 360, 7));
    if (found.refused != 2 * options.init_rounds) {
        fail(options.init_rounds, "a second encoder of stream 0 got a context");
    }
    if (camsim_overlay_count() != 1) {  // the client's raw overlay
        std::fprintf(stderr, "init rounds: %u driver overlays left, the client has 1\n",
                     camsim_overlay_count());
        ++found.failures;
    }
    return found;
}
}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--rounds N] [--encoder-rounds E] [--seed S] [--max-delay-us D] "
                     "[--max-encoder-delay-us DE] [--init-rounds I]\n",
                     argv[0]);
        return 2;
    }
    Tally *tally = shared_tally();
    auto *takeover = static_cast<Takeover *>(
        mmap(nullptr, sizeof(Takeover), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (tally == nullptr || takeover == MAP_FAILED || !set_up_registry()) {
        std::fprintf(stderr, "kill test: set-up failed\n");
        return 1;
    }
    count_repairs_into(tally);
    Random delays(static_cast<Random::result_type>(options.seed));
    long failures = 0;
    double slowest_ms = 0;
    uint64_t left_by_clients = 0;  // driver overlays killed clients left unregistered
    for (long round = 0; round < options.rounds; ++round) {
        const pid_t worker = fork();
        if (worker == 0) {
            work(options.seed * 1000003ul + static_cast<unsigned long>(round), tally);
        }
        if (worker < 0) {
            std::perror("fork");
            return 1;
        }
        usleep(
            static_cast<useconds_t>(delays() % static_cast<unsigned long>(options.max_delay_us)));
        kill(worker, SIGKILL);
        waitpid(worker, nullptr, 0);
        ++tally->kills;
        failures += take_over_and_check(round, tally, takeover, &slowest_ms);
        // Every driver overlay is named by an entry or by the record of a
        // client call (which the next client call empties).
        const std::vector<uint32_t> named = named_by_clients();
        for (const uint32_t id : zt::live_overlays()) {
            if (!has(named, id)) {
                std::fprintf(stderr, "round %ld: kernel overlay %u is named nowhere\n", round, id);
                ++failures;
            }
        }
        // Every eighth round starts again from an empty registry, so that
        // creations keep finding free slots.
        if (round % 8 == 7 || round + 1 == options.rounds) {
            left_by_clients += clear_registry();
        }
    }
    std::printf(
        "kill test: seed %lu, %ld rounds, %llu operations counted, %llu try-lock takeovers from a "
        "dead owner, %llu repairs, %llu violations, slowest takeover %.2f ms, %llu driver "
        "overlays left by killed clients\n",
        options.seed, options.rounds, static_cast<unsigned long long>(tally->operations.load()),
        static_cast<unsigned long long>(tally->owner_dead.load()),
        static_cast<unsigned long long>(tally->repairs.load()),
        static_cast<unsigned long long>(tally->violations.load()), slowest_ms,
        static_cast<unsigned long long>(left_by_clients));
    if (left_by_clients != 0) {
        std::fprintf(stderr, "kill test: killed clients left %llu driver overlays\n",
                     static_cast<unsigned long long>(left_by_clients));
        ++failures;
    }
    // Kills that never land inside the lock would test nothing.
    if (options.rounds >= 100 && tally->owner_dead.load() == 0) {
        std::fprintf(stderr, "kill test: no try-lock round found the owner dead\n");
        ++failures;
    }

    if (options.encoder_rounds > 0) {
        // A fresh library and driver: the registry rounds left overlays of
        // killed clients behind.
        const uint64_t repairs = tally->repairs.load();
        const uint64_t violations = tally->violations.load();
        const uint64_t owner_dead = tally->owner_dead.load();
        slowest_ms = 0;
        if (!set_up_registry()) {
            std::fprintf(stderr, "kill test: set-up failed\n");
            return 1;
        }
        const EncoderRounds found = kill_encoders(options, delays, tally, takeover, &slowest_ms);
        failures += found.failures;
        std::printf(
            "kill test, encoders: %ld rounds, %llu frames, %llu maps checked (%llu foreign and "
            "%llu missing ids), %llu try-lock takeovers from a dead owner, %llu repairs, %llu "
            "violations, slowest takeover %.2f ms, %u kills inside a driver request settled; "
            "driver overlays: the client's %u, at most %u after a kill, %u at the end\n",
            options.encoder_rounds, static_cast<unsigned long long>(tally->frames.load()),
            static_cast<unsigned long long>(tally->map_checks.load()),
            static_cast<unsigned long long>(tally->foreign_ids.load()),
            static_cast<unsigned long long>(tally->missing_ids.load()),
            static_cast<unsigned long long>(tally->owner_dead.load() - owner_dead),
            static_cast<unsigned long long>(tally->repairs.load() - repairs),
            static_cast<unsigned long long>(tally->violations.load() - violations), slowest_ms,
            camsim_settled_requests(), found.clients, found.most, found.left);
        if (tally->foreign_ids.load() + tally->missing_ids.load() != 0) {
            ++failures;
        }
    }
    if (options.init_rounds > 0) {
        if (!set_up_registry()) {
            std::fprintf(stderr, "kill test: set-up failed\n");
            return 1;
        }
        const InitRounds found = remake_under_encoders(options, tally);
        failures += found.failures;
        std::printf(
            "kill test, registry made again under an encoder: %ld rounds, %ld of %ld second "
            "encoders refused, slowest follow %.2f ms, driver overlays at the end %u\n",
            options.init_rounds, found.refused, 2 * options.init_rounds, found.slowest_follow_ms,
            camsim_overlay_count());
    }
    overlay_deinit();
    return failures == 0 ? 0 : 1;
}
