// The encoder of one stream: what the element asks of the library.  It
// checks that the camera device, the registry and the stream are there, keeps
// the stream context for the negotiated picture size, and sets up an encode
// request for every frame with the frame's time.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "phrasemill.h"
#include "zanthe.h"

namespace zanthe_gst {

struct StreamSettings {
    uint32_t channel = 0;
    uint32_t stream = 0;
    uint32_t buffer_depth = 2;
    uint32_t type_filter = OVERLAY_FILTER_IMAGES | OVERLAY_FILTER_TEXT | OVERLAY_FILTER_RAW;
    bool add_stream = false;
};

class StreamEncoder {
  public:
    // Ready to make stream contexts, or null with `error` saying what the user
    // has to do first.
    static std::unique_ptr<StreamEncoder> open(const StreamSettings &settings, std::string *error);
    ~StreamEncoder() = default;
    StreamEncoder(const StreamEncoder &) = delete;
    StreamEncoder &operator=(const StreamEncoder &) = delete;

    // A new stream context for a picture of `width` x `height` (the old one,
    // if any, is destroyed first, with its kernel overlays); false with
    // `error` saying why when it could not be made.
    bool resize(uint32_t width, uint32_t height, std::string *error);
    // Destroys the stream context: none of its kernel overlays is left.
    void close();
    bool has_context() const { return context_ != nullptr; }

    // Sets up the encode request of the next frame, whose time is `time`;
    // overlay_setup_in_encreq's result (0, or -1 without a context).
    int set_up(const timeval &time);

  private:
    struct ContextRelease {
        void operator()(overlay_stream_context *context) const {
            overlay_stream_context_destroy(context);
        }
    };
    struct FormatterRelease {
        void operator()(phrasemill_context *formatter) const { phrasemill_exit(formatter); }
    };
    using Formatter = std::unique_ptr<phrasemill_context, FormatterRelease>;

    StreamEncoder(const StreamSettings &settings, int fd, Formatter formatter)
        : settings_(settings), fd_(fd), formatter_(std::move(formatter)) {}

    StreamSettings settings_;
    int fd_;
    Formatter formatter_;
    std::unique_ptr<overlay_stream_context, ContextRelease> context_;
    // The request of the frame being set up: zeroed with every new context,
    // so its first frame makes the stream's own overlays.
    overlay_encode_request request_{};
};

}  // namespace zanthe_gst
