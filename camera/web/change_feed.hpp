// The change feed: server-sent events that carry the overlay list each time
// it changes, whoever changed it (the page, zanthectl, ONVIF).  The registry
// is looked at ten times a second while someone listens.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chunked_reply.hpp"

namespace zanthe_camera::web {

class ChangeFeed {
  public:
    // `listing` gives the list as JSON text.
    explicit ChangeFeed(std::function<std::string()> listing) : listing_(std::move(listing)) {}
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed &) = delete;
    ChangeFeed &operator=(const ChangeFeed &) = delete;

    // Answers `message` with the event stream (the list at once, then each
    // change); 503 when there are too many listeners.
    void listen(SoupServerMessage *message);
    // Looks at once (after a change made here).
    void poke();

    static constexpr size_t kMaxListeners = 32;

  private:
    static gboolean on_tick(gpointer self);
    // Sends the list to every listener when it changed since it was last sent.
    void look();

    std::function<std::string()> listing_;
    std::vector<std::unique_ptr<ChunkedReply>> listeners_;
    std::string last_;
    guint timer_ = 0;
    int quiet_ticks_ = 0;
};

}  // namespace zanthe_camera::web
