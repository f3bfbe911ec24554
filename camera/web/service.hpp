// The camera's web page and the JSON API under /api/v1/ that it uses, on
// the camera's HTTP server: a login with the users file (a session cookie
// and a CSRF token for every change) or HTTP Digest for scripts, the
// overlays of the registry, the streams' live views and the change feed.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "users.hpp"

namespace zanthe_camera::web {

struct StreamInfo {
    uint32_t width, height, fps;
    std::string rtsp_uri;
};

struct Config {
    uint32_t channel = 0;
    std::vector<StreamInfo> streams;
    std::vector<users::User> users;
    Encoder *encoder = nullptr;      // outlives the service
    std::string static_folder;       // the page's files
    std::string picture_folder;      // uploaded pictures, converted
    int64_t session_seconds = 1800;  // a login lasts this long
};

class Service {
  public:
    virtual ~Service() = default;
};

// Registers "/" (the page) and "/api/v1/" on `server` (whose main context is
// the process's default one); null with `error` set when it cannot.
// Destroying the Service removes its handlers and the overlays it made.
std::unique_ptr<Service> attach(SoupServer *server, Config config, std::string *error);

}  // namespace zanthe_camera::web
