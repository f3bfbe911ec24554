// A response that stays open and is written piece by piece (MJPEG parts,
// server-sent events).  A client that has not taken the last piece yet is
// skipped rather than queued for: a slow client never holds the camera's memory.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "gobject_ptr.hpp"

namespace zanthe_camera::web {

class ChunkedReply {
  public:
    ChunkedReply(SoupServerMessage *message, const char *content_type);
    ~ChunkedReply();
    ChunkedReply(const ChunkedReply &) = delete;
    ChunkedReply &operator=(const ChunkedReply &) = delete;

    bool gone() const { return gone_; }
    bool busy() const { return pending_ > 0; }
    int pending() const { return pending_; }
    // Appends `bytes` unless the client is gone; false when gone.
    bool write(const std::string &bytes);

  private:
    static void on_wrote_chunk(SoupServerMessage *, gpointer self);
    static void on_gone(SoupServerMessage *, gpointer self);
    ObjectPtr<SoupServerMessage> message_;
    gulong handlers_[3] = {};
    int pending_ = 0;
    bool gone_ = false;
};

}  // namespace zanthe_camera::web
