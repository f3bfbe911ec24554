// The OSDs of one channel on the library's public API: the ones this service
// made (owned, changeable, saved in the state file) and the overlays other
// clients placed (listed only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "osd_fields.hpp"
#include "soap_writer.hpp"
#include "state_file.hpp"
#include "zanthe.h"

namespace zanthe_camera::onvif {

struct OsdView {
    std::string token;
    OsdSpec spec;
    bool ours = false;
};

struct StoreConfig {
    uint32_t channel = 0;
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> stream_sizes;  // stream, w, h
    std::string state_file;
    std::string image_folder;
    std::string converted_image_folder;
};

class OsdStore {
  public:
    explicit OsdStore(StoreConfig config);
    // Destroys the overlays it made or adopted; the state file keeps them.
    ~OsdStore();
    OsdStore(const OsdStore &) = delete;
    OsdStore &operator=(const OsdStore &) = delete;

    // Reads the state file and shows its OSDs again, taking over the
    // overlays that are still in the registry (after a crash) instead of
    // making them twice.  False with `why` when the file is refused (it is
    // left as it is) or the OSDs cannot be shown; then nothing is applied.
    bool restore(std::string *why);

    const OsdContext &context() const { return context_; }

    std::optional<Fault> create(const OsdSpec &spec, std::string *token);
    std::optional<Fault> set(const std::string &token, const OsdSpec &spec);
    std::optional<Fault> remove(const std::string &token);

    // Every OSD of the channel, ours first; with `stream` only those a
    // stream shows (-1: those of every stream).
    std::vector<OsdView> list(std::optional<int32_t> stream) const;
    std::optional<OsdView> find(const std::string &token) const;
    // Picture names in the image folder an Image OSD may name.
    std::vector<std::string> pictures() const;

  private:
    struct Owned {
        int32_t handle = 0;
        std::string picture_file;
        OsdSpec spec;
    };
    std::optional<Fault> show(const OsdSpec &spec, const std::string &token, Owned *out);
    // The overlay of `owned` destroyed and its picture file removed.
    static void discard(const Owned &owned);
    Fault not_ours(const std::string &token, const char *change) const;
    // Whether `slot` (of the locked table) still holds the overlay of `owned`.
    bool holds(const overlay_table_slot *slot, const Owned &owned) const;
    bool matches(const Owned &owned) const;
    std::optional<Fault> save();
    void forget_lost();
    std::pair<uint32_t, uint32_t> stream_size(int32_t stream) const;

    StoreConfig config_;
    OsdContext context_{};
    uint64_t next_id_ = 1;
    uint64_t picture_serial_ = 0;
    std::map<std::string, Owned> owned_;
};

}  // namespace zanthe_camera::onvif
