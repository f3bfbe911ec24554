// Soak program: N processes each make M random public calls on random
// handles while a killer SIGKILLs one of them every K ms (and starts a
// replacement that finishes its share), a checker tests the registry under
// the lock every few milliseconds, and E encoder processes set up a frame of
// each of streams 0..3 every F ms (stream s in encoder s mod E) and check
// every frame's visible map against the table (see encoder_work.hpp).  A
// rival encoder tries every 50 ms to make a second context of each stream,
// which must be refused, and after every I-th kill the set-up process makes
// the registry again under everything (the encoders follow it).  Prints
// operations, errors by code, kills, repairs, checks, violations, the
// encoders' frames, checks and faults, and the registries made and second
// contexts refused; exits 1 on any violation or fault.
//
//   reliability_soak [--processes N] [--operations M] [--kill-ms K] [--check-ms C]
//                    [--encoders E] [--frame-ms F] [--init-every I] [--seed S]
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "encoder_work.hpp"
#include "random_work.hpp"
#include "table_checker.hpp"
#include "zanthe.h"

namespace {

using namespace reliability;

struct Options {
    long processes = 16;
    long operations = 2000;
    long kill_ms = 50;
    long check_ms = 5;
    long encoders = 2;
    long frame_ms = 33;
    long init_every = 20;  // kills between registries made again (0: never)
    unsigned long seed = 1;
};

constexpr long kStreams = 4;

bool parse(int argc, char **argv, Options *options) {
    return parse_options(argc, argv,
                         {{"--processes", &options->processes},
                          {"--operations", &options->operations},
                          {"--kill-ms", &options->kill_ms},
                          {"--check-ms", &options->check_ms},
                          {"--encoders", &options->encoders},
                          {"--frame-ms", &options->frame_ms},
                          {"--init-every", &options->init_every},
                          {"--seed", &options->seed}}) &&
           options->processes > 0 && options->kill_ms > 0 && options->encoders >= 0 &&
           options->encoders <= kStreams;
}

// Shared with every child: what is left of each worker's share.
struct Shares {
    std::atomic<long> left[64];
    std::atomic<int> stop_checker;
    std::atomic<int> stop_encoders;
    // The rival: it tries only while every stream's encoder holds its
    // stream (not while a registry made again waits for them to follow).
    std::atomic<int> stop_rival;
    std::atomic<int> settled;
    std::atomic<long> registry;  // registries made so far
    std::atomic<unsigned long long> refused;
    std::atomic<unsigned long long> made;
};

[[noreturn]] void work(long worker, unsigned long seed, Shares *shares, Tally *tally) {
    count_repairs_into(tally);
    Random random(static_cast<Random::result_type>(seed));
    while (shares->left[worker].fetch_sub(1) > 0) {
        public_operation(random, *tally);
    }
    _exit(0);
}

// One pass of the checker: the registry checked under the lock, the broken
// rules counted and printed until `most` have been printed in all.
void check_pass(Tally *tally, unsigned *printed, unsigned most) {
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        return;
    }
    if (overlay_table_lock(table) == 0) {
        const std::vector<std::string> broken = check_registry(table);
        // The checker finds stream tables by name: a table removed meanwhile
        // (its set-up marks it in byte 260 first) is checked against the
        // next registry's, and is passed over.
        const bool removed = reinterpret_cast<const volatile uint8_t *>(table)[260] != 0;
        overlay_table_unlock(table);
        if (removed) {
            overlay_table_unmap(table);
            return;
        }
        ++tally->checks;
        tally->violations += broken.size();
        for (size_t i = 0; i < broken.size() && *printed < most; ++i, ++*printed) {
            std::fprintf(stderr, "violation: %s\n", broken[i].c_str());
        }
    }
    overlay_table_unmap(table);
}

[[noreturn]] void check(const Options &options, Shares *shares, Tally *tally) {
    count_repairs_into(tally);
    unsigned printed = 0;
    while (shares->stop_checker.load() == 0) {
        check_pass(tally, &printed, 20);
        usleep(static_cast<useconds_t>(options.check_ms * 1000));
    }
    _exit(0);
}

pid_t start_encoder(long encoder, const Options &options, Shares *shares, Tally *tally) {
    const pid_t pid = fork();
    if (pid == 0) {
        EncoderRun run;
        for (long stream = encoder; stream < kStreams; stream += options.encoders) {
            run.streams.push_back(static_cast<uint32_t>(stream));
        }
        run.frame_us = options.frame_ms * 1000;
        run.stop = &shares->stop_encoders;
        run_encoder(run, *tally);
        _exit(0);
    }
    return pid;
}

// A second encoder of every stream, again and again: each of its contexts
// must be refused while the stream's encoder holds the stream.
pid_t start_rival(Shares *shares) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int fd = overlay_get_channel_fd(0);
    while (shares->stop_rival.load() == 0) {
        const long registry = shares->registry.load();
        for (uint32_t stream = 0; stream < kStreams && shares->settled.load() != 0; ++stream) {
            overlay_stream_context *second =
                overlay_stream_context_create(fd, 0, stream, 2, 640, 360, 640, 360, 7);
            if (shares->settled.load() != 0 && shares->registry.load() == registry) {
                ++(second == nullptr ? shares->refused : shares->made);
            }
            if (second != nullptr) {
                std::fprintf(stderr, "rival: a second context of stream %u was made\n", stream);
                overlay_stream_context_destroy(second);
            }
        }
        usleep(50 * 1000);
    }
    _exit(0);
}

// The set-up process again: a fresh registry, and the rival waits until
// every stream's encoder has taken its stream in it (two seconds at most).
void remake(Shares *shares, long encoders) {
    shares->settled = 0;
    ++shares->registry;
    if (!remake_registry()) {
        std::fprintf(stderr, "soak: the registry could not be made again\n");
        return;
    }
    for (int wait = 0; encoders > 0 && wait < 2000; ++wait) {
        bool all = true;
        for (uint32_t stream = 0; stream < kStreams; ++stream) {
            all = all && overlay_stream_context_holder(0, stream) > 0;
        }
        if (all) {
            shares->settled = 1;
            return;
        }
        usleep(1000);
    }
    std::fprintf(stderr, "soak: the encoders did not follow the registry made again\n");
}

pid_t start_worker(long worker, unsigned long seed, Shares *shares, Tally *tally) {
    const pid_t pid = fork();
    if (pid == 0) {
        work(worker, seed, shares, tally);
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options) || options.processes > 64) {
        std::fprintf(
            stderr,
            "usage: %s [--processes N<=64] [--operations M] [--kill-ms K] "
            "[--check-ms C] [--encoders E<=4] [--frame-ms F] [--init-every I] [--seed S]\n",
            argv[0]);
        return 2;
    }
    Tally *tally = shared_tally();
    void *memory =
        mmap(nullptr, sizeof(Shares), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (tally == nullptr || memory == MAP_FAILED || !set_up_registry()) {
        std::fprintf(stderr, "soak: set-up failed\n");
        return 1;
    }
    count_repairs_into(tally);
    auto *shares = new (memory) Shares{};
    std::vector<pid_t> workers(static_cast<size_t>(options.processes), -1);
    unsigned long starts = 0;
    for (long w = 0; w < options.processes; ++w) {
        shares->left[w] = options.operations;
        workers[w] = start_worker(w, options.seed * 7919ul + starts++, shares, tally);
    }
    const pid_t checker = fork();
    if (checker == 0) {
        check(options, shares, tally);
    }
    std::vector<pid_t> encoders;
    for (long e = 0; e < options.encoders; ++e) {
        encoders.push_back(start_encoder(e, options, shares, tally));
    }
    pid_t rival = -1;
    if (options.encoders > 0) {
        remake(shares, options.encoders);  // settled once the encoders hold their streams
        rival = start_rival(shares);
    }

    Random random(static_cast<Random::result_type>(options.seed));
    long running = options.processes;
    while (running > 0) {
        usleep(static_cast<useconds_t>(options.kill_ms * 1000));
        // Reap the workers that finished their share.
        for (long w = 0; w < options.processes; ++w) {
            if (workers[w] > 0 && waitpid(workers[w], nullptr, WNOHANG) == workers[w]) {
                workers[w] = -1;
                --running;
            }
        }
        if (running == 0) {
            break;
        }
        long victim = static_cast<long>(random() % static_cast<unsigned long>(options.processes));
        while (workers[victim] <= 0) {
            victim = (victim + 1) % options.processes;
        }
        kill(workers[victim], SIGKILL);
        waitpid(workers[victim], nullptr, 0);
        ++tally->kills;
        if (options.init_every > 0 && tally->kills.load() % options.init_every == 0) {
            remake(shares, options.encoders);
        }
        if (shares->left[victim].load() > 0) {
            workers[victim] = start_worker(victim, options.seed * 7919ul + starts++, shares, tally);
        } else {
            workers[victim] = -1;
            --running;
        }
    }
    shares->stop_checker = 1;
    waitpid(checker, nullptr, 0);
    shares->stop_rival = 1;
    if (rival > 0) {
        waitpid(rival, nullptr, 0);
    }

    // A last check once everything stopped (a repair first, if the last
    // victim died holding the lock).
    unsigned printed = 0;
    check_pass(tally, &printed, std::numeric_limits<unsigned>::max());
    // The encoders' last frames see the tables as everything left them.
    shares->stop_encoders = 1;
    for (const pid_t encoder : encoders) {
        waitpid(encoder, nullptr, 0);
    }

    std::printf("soak: %ld processes x %ld operations, kill every %ld ms, seed %lu\n",
                options.processes, options.operations, options.kill_ms, options.seed);
    std::printf("operations %llu, kills %llu, repairs %llu, checks %llu, violations %llu\n",
                static_cast<unsigned long long>(tally->operations.load()),
                static_cast<unsigned long long>(tally->kills.load()),
                static_cast<unsigned long long>(tally->repairs.load()),
                static_cast<unsigned long long>(tally->checks.load()),
                static_cast<unsigned long long>(tally->violations.load()));
    std::printf("errors by code:");
    for (int code = 1; code < Tally::kCodes; ++code) {
        if (tally->errors[code].load() != 0) {
            std::printf(" %d: %llu", -code,
                        static_cast<unsigned long long>(tally->errors[code].load()));
        }
    }
    std::printf("\n");
    std::printf(
        "encoders %ld, frames %llu, maps checked %llu, passed over (tables moved) %llu, foreign "
        "ids %llu, missing ids %llu\n",
        options.encoders, static_cast<unsigned long long>(tally->frames.load()),
        static_cast<unsigned long long>(tally->map_checks.load()),
        static_cast<unsigned long long>(tally->maps_passed_over.load()),
        static_cast<unsigned long long>(tally->foreign_ids.load()),
        static_cast<unsigned long long>(tally->missing_ids.load()));
    std::printf("registries made again %ld, second contexts refused %llu, made %llu\n",
                shares->registry.load() - (options.encoders > 0 ? 1 : 0),
                static_cast<unsigned long long>(shares->refused.load()),
                static_cast<unsigned long long>(shares->made.load()));
    overlay_deinit();
    const bool one_encoder =
        shares->made.load() == 0 && (options.encoders == 0 || shares->refused.load() > 0);
    const bool mapped_right = tally->foreign_ids.load() == 0 && tally->missing_ids.load() == 0 &&
                              (options.encoders == 0 || tally->map_checks.load() > 0);
    return tally->violations.load() == 0 && mapped_right && one_encoder ? 0 : 1;
}
