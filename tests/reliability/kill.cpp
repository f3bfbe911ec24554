// Kill test: a child works on the table through the public calls and the
// registry calls and is SIGKILLed at a random point; after each kill a fresh
// process must take the lock within a second and find every rule of the
// registry kept.  Seeded, so a failing round can be replayed.
//
//   reliability_kill [--rounds N] [--seed S] [--max-delay-us D]
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "random_work.hpp"
#include "table_checker.hpp"
#include "zanthe.h"

namespace {

using namespace reliability;

struct Options {
    long rounds = 300;
    unsigned long seed = 1;
    long max_delay_us = 3000;
};

bool parse(int argc, char **argv, Options *options) {
    return parse_options(argc, argv,
                         {{"--rounds", &options->rounds},
                          {"--seed", &options->seed},
                          {"--max-delay-us", &options->max_delay_us}}) &&
           options->max_delay_us > 0;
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

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--seed S] [--max-delay-us D]\n", argv[0]);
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
        if (takeover->lock_ms > slowest_ms) {
            slowest_ms = takeover->lock_ms;
        }
        // Every eighth round starts again from an empty registry, so that
        // creations keep finding free slots.
        if (round % 8 == 7) {
            clear_registry();
        }
    }
    std::printf(
        "kill test: seed %lu, %ld rounds, %llu operations counted, %llu try-lock takeovers from a "
        "dead owner, %llu repairs, %llu violations, slowest takeover %.2f ms\n",
        options.seed, options.rounds, static_cast<unsigned long long>(tally->operations.load()),
        static_cast<unsigned long long>(tally->owner_dead.load()),
        static_cast<unsigned long long>(tally->repairs.load()),
        static_cast<unsigned long long>(tally->violations.load()), slowest_ms);
    overlay_deinit();
    // Kills that never land inside the lock would test nothing.
    if (options.rounds >= 100 && tally->owner_dead.load() == 0) {
        std::fprintf(stderr, "kill test: no try-lock round found the owner dead\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
