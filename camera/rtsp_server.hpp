// The RTSP server: rtsp://ADDRESS:PORT/streamN for each stream, one shared
// media per stream fed by the encoder, Digest authentication for every user
// of the users file.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "gobject_ptr.hpp"
#include "options.hpp"
#include "users.hpp"

namespace zanthe_camera {

class RtspServer {
  public:
    // Listening on the default main context; null with `error` set.  The
    // encoder outlives the server.
    static std::unique_ptr<RtspServer> start(const Options &options,
                                             const std::vector<users::User> &users,
                                             Encoder *encoder, std::string *error);
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    uint32_t port() const { return port_; }
    // rtsp://ADDRESS:PORT/streamN
    std::string uri(size_t stream) const;

    struct Mount;

  private:
    RtspServer() = default;
    ObjectPtr<GstRTSPServer> server_;
    guint source_ = 0;
    uint32_t port_ = 0;
    std::string host_;
    std::vector<std::unique_ptr<Mount>> mounts_;
};

// ADDRESS as a URI's host ("[::1]" for IPv6).
std::string uri_host(const std::string &address);

}  // namespace zanthe_camera
