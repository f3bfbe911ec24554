// Any bytes as the registry that a dead lock owner left behind: header and
// handle arrays, slot fields (in_use, type, channel, stream, source flag,
// priority, stream_ref_count) and stream tables, short ones included.  A
// thread then dies holding the lock, and the try-lock that takes it over
// must hand over a registry in which the checker finds nothing but what
// the repair leaves to others (an in_use other than 0 and 1, an in-use
// entry's channel above 15); a second takeover must change nothing more.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "table_checker.hpp"
#include "zanthe.h"

namespace {

constexpr int kStreams = 3;  // "/ovl_strm_0" .. "/ovl_strm_2"
constexpr size_t kHeaderSize = offsetof(overlay_table, slots);

overlay_table *setup() {
    static overlay_table *const table = []() -> overlay_table * {
        if (overlay_table_init() != 0) {
            return nullptr;
        }
        overlay_table *mapped = overlay_table_map();
        return mapped == MAP_FAILED ? nullptr : mapped;
    }();
    return table;
}

void write_stream_table(FuzzedDataProvider &in, int stream) {
    char name[32];
    std::snprintf(name, sizeof name, "/ovl_strm_%d", stream);
    shm_unlink(name);
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        return;  // no table for this stream
    }
    const int fd = shm_open(name, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        std::abort();
    }
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(
        in.ConsumeIntegralInRange<size_t>(0, sizeof(overlay_stream_table)));
    if (!bytes.empty() &&
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    close(fd);
}

void write_slots(FuzzedDataProvider &in, overlay_table *table) {
    std::memset(table->slots, 0, sizeof table->slots);
    const int slots = in.ConsumeIntegralInRange<int>(0, 24);
    for (int i = 0; i < slots && in.remaining_bytes() > 0; ++i) {
        overlay_table_slot &slot = table->slots[in.ConsumeIntegralInRange<int>(0, 99)];
        slot.in_use = in.ConsumeIntegralInRange<int>(0, 7) == 0
                          ? in.ConsumeIntegral<uint32_t>()
                          : in.ConsumeIntegralInRange<uint32_t>(0, 1);
        slot.stream_ref_count = in.ConsumeIntegralInRange<uint32_t>(0, 4);
        overlay_entry &entry = slot.entry;
        entry.type = in.ConsumeIntegralInRange<uint32_t>(0, 7);
        entry.channel = in.ConsumeIntegralInRange<uint32_t>(0, 16);
        entry.stream = in.ConsumeIntegralInRange<int32_t>(-2, kStreams);
        entry.on_source = in.ConsumeIntegralInRange<uint32_t>(0, 2);
        entry.visible = in.ConsumeIntegralInRange<uint32_t>(0, 1);
        entry.desc.priority = in.ConsumeIntegralInRange<int32_t>(-3, 3);
        if (in.ConsumeBool()) {
            entry.payload
                .bytes[in.ConsumeIntegralInRange<size_t>(0, sizeof entry.payload.bytes - 1)] = 1;
        }
    }
}

// A thread takes the lock and ends holding it: the robust lock reports the
// owner dead to the next taker.
int take_over_from_a_dead_thread(overlay_table *table) {
    int locked = -1;
    std::thread owner([&] { locked = overlay_table_lock(table); });
    owner.join();
    if (locked != 0) {
        std::abort();
    }
    return overlay_table_try_lock(table);
}

bool left_to_others(const std::string &finding) {
    return finding.find(": in_use ") != std::string::npos ||
           finding.find(": channel ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    overlay_table *table = setup();
    if (table == nullptr) {
        return 0;
    }
    FuzzedDataProvider in(data, size);
    const std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(kHeaderSize);
    std::memset(table, 0xFF, kHeaderSize);
    if (!header.empty()) {
        std::memcpy(table, header.data(), header.size());
    }
    for (int stream = 0; stream < kStreams; ++stream) {
        write_stream_table(in, stream);
    }
    write_slots(in, table);

    // A table marked removed is left to the next registry: its stream
    // tables, at the same names, are that registry's to mend, and so are
    // the counts of listings in them.
    const bool removed = table->reserved[0] == 1;
    if (take_over_from_a_dead_thread(table) != EOWNERDEAD) {
        std::abort();
    }
    for (const std::string &finding : reliability::check_registry(table)) {
        if (!left_to_others(finding) &&
            !(removed && (finding.find("/ovl_strm_") != std::string::npos ||
                          finding.find("stream_ref_count") != std::string::npos))) {
            std::fprintf(stderr, "after the repair: %s\n", finding.c_str());
            std::abort();
        }
    }
    overlay_table_unlock(table);

    // Repaired once, nothing is left to repair: only the version moves (in a
    // table marked removed, not even that).
    std::vector<uint8_t> before(reinterpret_cast<const uint8_t *>(table),
                                reinterpret_cast<const uint8_t *>(&table->lock));
    if (take_over_from_a_dead_thread(table) != EOWNERDEAD) {
        std::abort();
    }
    const uint32_t version = table->table_version;
    std::memcpy(&table->table_version, before.data(), sizeof version);
    if (std::memcmp(before.data(), table, before.size()) != 0 ||
        version != table->table_version + (removed ? 0u : 1u)) {
        std::abort();
    }
    overlay_table_unlock(table);
    return 0;
}
