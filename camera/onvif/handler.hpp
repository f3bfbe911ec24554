// One SOAP request in, one answer out: parsing, authentication, the user
// level an operation needs, and the Device and Media operations.  Knows
// nothing of HTTP beyond the status to answer with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "osd_store.hpp"
#include "service.hpp"
#include "ws_security.hpp"

namespace zanthe_camera::onvif {

struct Answer {
    unsigned status = 200;
    std::string body;
    bool challenge = false;  // 401: ask for HTTP Digest
};

// Microseconds since the epoch.
using WallClock = std::function<int64_t()>;

class Handler {
  public:
    Handler(const Config &config, OsdStore &store, WallClock clock);

    // `http_user`: the user HTTP Digest authenticated, if any.  A request
    // with a WS-Security header is judged by that header alone.
    Answer handle(std::string_view request, const std::optional<Authenticated> &http_user);

  private:
    struct Operation;
    const Config &config_;
    OsdStore &store_;
    WallClock clock_;
    NonceCache nonces_;
};

}  // namespace zanthe_camera::onvif
