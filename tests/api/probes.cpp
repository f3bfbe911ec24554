// The test program defines these library and C library functions itself, so
// the library's calls land here first (the library calls them through its
// dynamic symbol table); each then forwards to the real function.
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "api_fixture.hpp"

namespace zt_api {

std::function<void(const overlay_entry *)> before_overlay_destroy;
std::function<void(const overlay_entry *)> before_source_switch;
std::function<void(const overlay_entry *)> before_get_buffer;
std::function<void(const overlay_entry *)> before_submit_buffer;
std::function<void(const overlay_entry *)> before_set_position;
std::function<void(const overlay_entry *)> before_sleep;
int table_init_failure = 0;
int table_deinit_failure = 0;

namespace {

// Guards the log and the skip flag below, not the probes.
std::mutex sleep_mutex;
std::vector<unsigned> sleep_log;
bool sleeps_skipped = false;

// Runs a probe; while it runs it is switched off, so library calls that the
// probe makes itself do not run it again.
void run(std::function<void(const overlay_entry *)> &probe, const overlay_entry *entry) {
    if (!probe) {
        return;
    }
    auto active = std::move(probe);
    // A moved-from std::function is not guaranteed to be empty, so it is cleared explicitly; both
    // the nested calls and the test below depend on that.
    probe = nullptr;
    active(entry);
    // A probe that assigned a successor while it ran keeps that successor. One that merely set
    // itself to null is put back, so a probe cannot switch itself off this way.
    if (!probe) {
        probe = std::move(active);
    }
}

}  // namespace

std::vector<unsigned> sleeps() {
    std::lock_guard<std::mutex> guard(sleep_mutex);
    return sleep_log;
}

void sleeps_clear() {
    std::lock_guard<std::mutex> guard(sleep_mutex);
    sleep_log.clear();
}

void skip_sleeps(bool skip) {
    std::lock_guard<std::mutex> guard(sleep_mutex);
    sleeps_skipped = skip;
}

void probes_clear() {
    zt::hook_overlay_create(nullptr);
    before_overlay_destroy = nullptr;
    before_source_switch = nullptr;
    before_get_buffer = nullptr;
    before_submit_buffer = nullptr;
    before_set_position = nullptr;
    before_sleep = nullptr;
    table_init_failure = 0;
    table_deinit_failure = 0;
    skip_sleeps(false);
    sleeps_clear();
}

}  // namespace zt_api

using namespace zt_api;

extern "C" {

int usleep(useconds_t micros) {
    // The probe runs before the mutex is taken, so it may call sleeps() or skip_sleeps() without a
    // deadlock.
    run(before_sleep, nullptr);
    {
        std::lock_guard<std::mutex> guard(sleep_mutex);
        // Recorded before the skip test, so a test that skips pauses still sees their lengths.
        sleep_log.push_back(micros);
        if (sleeps_skipped) {
            return 0;
        }
    }
    // Nanoseconds must stay below one second, hence the split: 2500000 microseconds become 2
    // seconds and 500000000 nanoseconds. The lock is already released, so other threads are not
    // held up during the pause.
    const struct timespec pause = {static_cast<time_t>(micros / 1000000),
                                   static_cast<long>(micros % 1000000) * 1000};
    return nanosleep(&pause, nullptr);
}

int oc_overlay_destroy(const overlay_entry *entry, int fd) {
    static const auto next = zt::real<int (*)(const overlay_entry *, int)>("oc_overlay_destroy");
    run(before_overlay_destroy, entry);
    return next(entry, fd);
}

int oc_add_source_overlay(const overlay_entry *entry) {
    static const auto next = zt::real<int (*)(const overlay_entry *)>("oc_add_source_overlay");
    run(before_source_switch, entry);
    return next(entry);
}

int oc_remove_source_overlay(const overlay_entry *entry) {
    static const auto next = zt::real<int (*)(const overlay_entry *)>("oc_remove_source_overlay");
    run(before_source_switch, entry);
    return next(entry);
}

int oc_get_overlay_buffer(const overlay_entry *entry, uint8_t export_fds, int32_t *fd_out,
                          uint64_t *timestamp) {
    static const auto next =
        zt::real<int (*)(const overlay_entry *, uint8_t, int32_t *, uint64_t *)>(
            "oc_get_overlay_buffer");
    run(before_get_buffer, entry);
    return next(entry, export_fds, fd_out, timestamp);
}

void *oc_get_overlay_buffer_internal(const overlay_entry *entry, uint32_t *offset_out, int fd) {
    static const auto next = zt::real<void *(*)(const overlay_entry *, uint32_t *, int)>(
        "oc_get_overlay_buffer_internal");
    run(before_get_buffer, entry);
    return next(entry, offset_out, fd);
}

int oc_submit_overlay_buffer(const overlay_entry *entry, uint32_t handle, uint32_t ignored,
                             uint8_t export_fds, const uint64_t *timestamp) {
    static const auto next =
        zt::real<int (*)(const overlay_entry *, uint32_t, uint32_t, uint8_t, const uint64_t *)>(
            "oc_submit_overlay_buffer");
    run(before_submit_buffer, entry);
    return next(entry, handle, ignored, export_fds, timestamp);
}

int oc_set_overlay_position(const overlay_entry *entry, int fd) {
    static const auto next =
        zt::real<int (*)(const overlay_entry *, int)>("oc_set_overlay_position");
    run(before_set_position, entry);
    return next(entry, fd);
}

int overlay_table_init(void) {
    static const auto next = zt::real<int (*)()>("overlay_table_init");
    if (table_init_failure != 0) {
        return table_init_failure;
    }
    return next();
}

int overlay_table_deinit(void) {
    static const auto next = zt::real<int (*)()>("overlay_table_deinit");
    // The real function is not reached, so the tables stay in place and a later call with the
    // failure cleared can still remove them.
    if (table_deinit_failure != 0) {
        return table_deinit_failure;
    }
    return next();
}

}  // extern "C"
