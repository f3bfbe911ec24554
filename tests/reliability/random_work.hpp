// Random table work for the kill test and the soak program: public calls
// on random handles, and bursts of registry calls under one lock hold, with
// their results counted in a tally that lives in shared memory, so counts of
// killed processes survive them.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <variant>

namespace reliability {

struct Tally {
    static constexpr int kCodes = 16;  // result codes -1 .. -15
    std::atomic<uint64_t> operations;
    std::atomic<uint64_t> errors[kCodes];
    std::atomic<uint64_t> repairs;     // repair warnings logged
    std::atomic<uint64_t> checks;      // checker passes
    std::atomic<uint64_t> violations;  // broken rules the checker found
    std::atomic<uint64_t> kills;
    std::atomic<uint64_t> owner_dead;  // takeovers that reported the dead owner
    // Encoder processes (encoder_work.hpp).
    std::atomic<uint64_t> frames;            // set-ups of one stream's frame
    std::atomic<uint64_t> map_checks;        // frames whose visible map was checked
    std::atomic<uint64_t> maps_passed_over;  // frames after which the tables moved at once
    std::atomic<uint64_t> foreign_ids;       // map places naming no overlay of the stream
    std::atomic<uint64_t> missing_ids;       // overlays of the stream its map left out
};

// A zeroed tally in memory shared with every child forked later.
Tally *shared_tally();

// Counts the library's repair warnings of this process into `tally`
// (the program defines syslog, so the library's messages land there).
void count_repairs_into(Tally *tally);

using Random = std::mt19937;

// Sets up the library for the run: a fresh table, streams 0..3, and the
// renderer warmed up so that forked children start drawing at once.
bool set_up_registry();
// The set-up process run again while everything else goes on: every
// overlay of the table destroyed, a fresh registry with streams 0..3 (the
// driver is not reset).  False when the registry could not be made.
bool remake_registry();

// One random public call (creation, update, show, hide, destroy) on a random
// handle 1..100 or a new overlay; its result is counted.  Updates store the
// priority the entry holds, so only a dead owner leaves an array out of order.
void public_operation(Random &random, Tally &tally);

// One lock hold with 1..8 random registry calls (creation, replacement that
// shows or hides, in place or not, destruction) with random priorities.
void registry_burst(Random &random, Tally &tally);

// A command line option with a whole-number value, and where it goes.
struct NumberOption {
    const char *name;
    std::variant<long *, unsigned long *> value;
};

// Reads the command line as `--name value` pairs, each name one of
// `options`.  False on a value that is not a whole number, a name without a
// value or a name not in `options`.
bool parse_options(int argc, char **argv, std::initializer_list<NumberOption> options);

// Destroys every overlay and resets the simulated driver (kill test
// rounds); the driver overlays that were left, which no entry named.
uint32_t clear_registry();

}  // namespace reliability
