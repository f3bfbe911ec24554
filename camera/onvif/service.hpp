#pragma once
#include <libsoup/soup.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanthe_camera {

// ONVIF user levels, lowest first; the users file names them Administrator, Operator, User.
enum class UserLevel { kUser = 0, kOperator = 1, kAdministrator = 2 };
struct Credentials {
    std::string password;  // in the clear: digests need it
    UserLevel level;
};
// Looks a user up by name; nullopt for an unknown user.
using UserLookup = std::function<std::optional<Credentials>(std::string_view name)>;

struct StreamInfo {
    uint32_t stream;         // the registry's stream number (0, 1, ...)
    uint32_t width, height;  // pixels
    uint32_t fps;            // frames a second
    std::string rtsp_uri;    // e.g. rtsp://127.0.0.1:8554/stream0
    std::string
        snapshot_uri;  // e.g. http://127.0.0.1:8080/snapshot/stream0.jpg (served by the camera)
};

namespace onvif {
struct Config {
    uint32_t channel = 0;
    std::vector<StreamInfo> streams;
    UserLookup users;
    std::string state_file;          // the OSDs the service made, restored at start
    std::string image_folder;        // pictures an Image OSD may name (ImgPath), confined here
    std::string device_service_uri;  // http://HOST:PORT/onvif/device_service
    std::string media_service_uri;   // http://HOST:PORT/onvif/media_service
    // Where the pictures of Image OSDs are kept once converted; empty: a
    // folder "osd-images" beside the state file.
    std::string converted_image_folder = {};
};
class Service {
  public:
    virtual ~Service() = default;
};
// Registers /onvif/device_service and /onvif/media_service on `server` (whose main context is the
// process's default one) and restores the saved OSDs; null with `error` set when it cannot (a
// corrupt state file is refused with a message and left in place). Destroying the Service removes
// its handlers and the OSD overlays it made in this process run (the state file keeps them for the
// next start).
std::unique_ptr<Service> attach(SoupServer *server, Config config, std::string *error);
}  // namespace onvif
}  // namespace zanthe_camera
