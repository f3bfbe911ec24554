#include "change_feed.hpp"

namespace zanthe_camera::web {

namespace {
constexpr guint kLookMs = 100;
constexpr int kKeepAliveTicks = 150;  // a comment every 15 s keeps proxies from closing it
}  // namespace

ChangeFeed::~ChangeFeed() {
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
}

void ChangeFeed::listen(SoupServerMessage *message) {
    std::erase_if(listeners_, [](const auto &listener) { return listener->gone(); });
    if (listeners_.size() >= kMaxListeners) {
        soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return;
    }
    // Those listening already hear of a change first: the newcomer's list
    // becomes the last one sent.
    look();
    listeners_.push_back(std::make_unique<ChunkedReply>(message, "text/event-stream"));
    if (timer_ == 0) {
        timer_ = g_timeout_add(kLookMs, on_tick, this);
    }
    listeners_.back()->write("retry: 1000\nevent: overlays\ndata: " + last_ + "\n\n");
}

void ChangeFeed::poke() {
    if (!listeners_.empty()) {
        look();
    }
}

gboolean ChangeFeed::on_tick(gpointer self) {
    auto *feed = static_cast<ChangeFeed *>(self);
    std::erase_if(feed->listeners_, [](const auto &listener) { return listener->gone(); });
    if (feed->listeners_.empty()) {
        feed->timer_ = 0;
        return G_SOURCE_REMOVE;
    }
    feed->look();
    return G_SOURCE_CONTINUE;
}

void ChangeFeed::look() {
    const std::string now = listing_();
    if (now == last_) {
        if (++quiet_ticks_ >= kKeepAliveTicks) {
            quiet_ticks_ = 0;
            for (const auto &listener : listeners_) {
                listener->write(": still here\n\n");
            }
        }
        return;
    }
    quiet_ticks_ = 0;
    last_ = now;
    // JSON text holds no newline (compact), so one data line carries it.
    const std::string event = "event: overlays\ndata: " + now + "\n\n";
    for (const auto &listener : listeners_) {
        // Each event carries the whole list: one that is stuck misses
        // events, never the list of its next one.
        if (listener->pending() < 8) {
            listener->write(event);
        }
    }
}

}  // namespace zanthe_camera::web
