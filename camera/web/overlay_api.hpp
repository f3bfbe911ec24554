// The overlays of the camera's channel as the web page sees them: the
// registry's listing, and the texts, clocks and pictures the page places,
// all through the library's public API.  Everything that arrives here is
// checked and bounded first; only the overlays made here may be changed.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api_answer.hpp"
#include "text_follow.hpp"

namespace zanthe_camera::web {

struct StreamSize {
    uint32_t width, height;
};

class OverlayApi {
  public:
    // Pictures the page uploads are converted into `picture_folder`.
    OverlayApi(uint32_t channel, std::vector<StreamSize> streams, std::string picture_folder);
    // Removes the overlays and pictures it made.
    ~OverlayApi();
    OverlayApi(const OverlayApi &) = delete;
    OverlayApi &operator=(const OverlayApi &) = delete;

    // {"overlays": [...]} of the channel, in handle order.
    JsonPtr listing();
    ApiAnswer list() { return ok(200, listing().release()); }
    ApiAnswer get(int32_t handle);
    ApiAnswer create(const json_t *request);
    ApiAnswer update(int32_t handle, const json_t *request);
    ApiAnswer remove(int32_t handle);
    // A PNG in `bytes`; answers the picture's id for create().
    ApiAnswer upload_picture(std::string_view bytes);
    ApiAnswer capabilities() const;
    // The text as the library draws it now.
    ApiAnswer preview(const char *text_template) const;

    // Keeps the source clocks made here ticking: call a few times a second.
    void tick();

    static constexpr size_t kMaxPictureBytes = 192 * 1024;
    static constexpr size_t kMaxPictures = 8;  // uploaded, not yet placed

  private:
    struct Owned {
        bool picture = false;
        std::string content;  // the text template or the picture file last stored
    };
    bool still_ours(int32_t handle, overlay_entry *entry);
    ApiAnswer not_ours(int32_t handle, const char *change);
    std::string converted_name();

    uint32_t channel_;
    std::vector<StreamSize> streams_;
    std::string picture_folder_;
    uint64_t serial_ = 0;
    std::map<int32_t, Owned> owned_;
    std::map<std::string, std::string> pictures_;  // id -> converted file, not yet placed
    std::map<int32_t, zanthe::tools::TextFollower> clocks_;
};

}  // namespace zanthe_camera::web
