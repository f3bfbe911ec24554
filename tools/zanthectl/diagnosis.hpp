// Why a library call failed, as far as the tool can find out: the library's
// result code says what kind of failure it was, the tool looks at what it
// can check (the table, the camera device, the stream table, the picture
// file) and says what went wrong and what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "table_copy.hpp"

namespace zanthectl {

constexpr const char *kTablePath = "/dev/shm/ovl_table";

// What a call depends on besides the main table.
struct Concern {
    std::optional<uint32_t> device;    // channel whose camera device it talks to
    std::optional<int32_t> stream;     // stream whose table it writes
    std::string path;                  // picture file it reads
    std::optional<int32_t> font_size;  // font size it checks against the limits
};

// What an overlay's calls depend on: the device when a driver overlay
// exists (or, for a source overlay, is made), the stream table when it is
// listed in one.
Concern concern_of(const overlay_entry &entry);
Concern concern_of(uint32_t channel, int32_t stream, uint32_t on_source);

// The first fault found among the concerns (the main table first), with
// what to do about it; empty when nothing is found.
std::string fault_of(const Concern &concern);

// The main table's fault (missing, or not writable by this user); empty
// when it can be used.
std::string table_fault();
// The camera device fault of `channel` alone; empty when its device opens.
std::string device_fault(uint32_t channel);

// "zanthectl: CALL failed: CODE (WORDS)" on standard error and, when a fault
// is found, "zanthectl: FAULT" after it; returns kExitRefused.
int refused(const std::string &call, int code, const Concern &concern);

// Why no table copy was taken, on standard error; the exit code to end with.
int explain(CopyResult result);

}  // namespace zanthectl
