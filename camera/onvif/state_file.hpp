// The OSDs the service made, kept across restarts of the camera: a JSON file
// written atomically (write, fsync, rename) and read back whole before any of
// it is applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osd_fields.hpp"

namespace zanthe_camera::onvif {

struct SavedOsd {
    std::string token;
    int32_t handle = 0;        // the registry handle it had
    std::string picture_file;  // Image OSDs: the converted picture
    OsdSpec spec;
};

struct SavedState {
    uint32_t channel = 0;
    uint64_t next_id = 1;  // the number of the next token
    std::vector<SavedOsd> osds;
};

// Empty on success, else why the file was not written (the old one stays).
std::string save_state(const std::string &path, const SavedState &state);

enum class LoadResult { kLoaded, kMissing, kRefused };
// kRefused with `why` for a file that is not JSON, not this service's, of
// another channel or with any entry out of range; the file is left alone.
LoadResult load_state(const std::string &path, const OsdContext &context, uint32_t channel,
                      SavedState *out, std::string *why);

// The checks of read_osd for an OSD read from the state file.
bool check_spec(const OsdSpec &spec, const OsdContext &context, std::string *why);

}  // namespace zanthe_camera::onvif
