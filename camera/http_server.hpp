// The HTTP server on the process's main loop: the snapshots
// (/snapshot/streamN.jpg, a JPEG of the stream's newest frame, for the users
// of the users file through HTTP Digest), and the place the ONVIF service
// registers its own paths.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder.hpp"
#include "gobject_ptr.hpp"
#include "options.hpp"
#include "users.hpp"

namespace zanthe_camera {

class HttpServer {
  public:
    // Listening on the default main context; null with `error` set.  The
    // encoder outlives the server.
    static std::unique_ptr<HttpServer> start(const Options &options, std::vector<users::User> users,
                                             Encoder *encoder, std::string *error);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    SoupServer *soup() const { return server_.get(); }
    uint32_t port() const { return port_; }
    // http://ADDRESS:PORT + path
    std::string uri(const std::string &path) const;
    static std::string snapshot_path(size_t stream);

    // The password of `name`, null for an unknown user.
    const users::User *user(const char *name) const;
    Encoder *encoder() const { return encoder_; }

    struct Connections;
    Connections *connections() const { return connections_.get(); }

  private:
    HttpServer() = default;
    std::unique_ptr<Connections> connections_;  // outlives the server
    ObjectPtr<SoupServer> server_;
    ObjectPtr<GSocketService> listener_;
    ObjectPtr<SoupAuthDomain> snapshot_auth_;
    uint32_t port_ = 0;
    std::string host_;
    std::vector<users::User> users_;
    Encoder *encoder_ = nullptr;
};

}  // namespace zanthe_camera
