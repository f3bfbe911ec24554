/*
 * Ties one stream's encode requests to a library context. open() checks the channel's device, the
 * registry, the stream and a present holder in that order, and explains the first that fails. It
 * makes no context, since that needs the picture size: resize() makes it and clears the request,
 * and set_up() then works on the two for every frame. Until a resize() succeeds, set_up() gives
 * -1.
 */
#include "stream_encoder.hpp"

#include <sys/mman.h>

namespace zanthe_gst {

namespace {

// Whether the registry's main table is there.
bool registry_present() {
    // Mapped only as a probe and unmapped at once. Failure is MAP_FAILED, as with mmap, and not
    // null; stream_present works the same way.
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        return false;
    }
    overlay_table_unmap(table);
    return true;
}

// Why a context of the stream is refused: another one is held.
std::string held_message(const StreamSettings &settings, int32_t holder) {
    return "Stream " + std::to_string(settings.stream) + " of channel " +
           std::to_string(settings.channel) + " already has a stream context, in process " +
           std::to_string(holder) + ": one encoder per stream (stop that one first)";
}

bool stream_present(uint32_t stream) {
    overlay_stream_table *table = overlay_table_map_stream(static_cast<int32_t>(stream));
    if (table == MAP_FAILED) {
        return false;
    }
    overlay_table_unmap_stream(table);
    return true;
}

}  // namespace

std::unique_ptr<StreamEncoder> StreamEncoder::open(const StreamSettings &settings,
                                                   std::string *error) {
    const std::string stream = std::to_string(settings.stream);
    const int fd = overlay_get_channel_fd(settings.channel);
    if (fd < 0) {
        *error = "No camera device for channel " + std::to_string(settings.channel) +
                 ": run on the camera, or on a PC under the simulated camera "
                 "(zanthe-launch gst-launch-1.0 ...)";
        return nullptr;
    }
    if (!registry_present()) {
        *error =
            "No overlay registry: set it up first (zanthectl init, then zanthectl stream "
            "add " +
            stream + ")";
        return nullptr;
    }
    // A missing stream is added only when the settings ask for it, as this changes the registry
    // that other processes share.
    if (!stream_present(settings.stream)) {
        if (!settings.add_stream) {
            *error = "Stream " + stream + " is not in the overlay registry: add it (zanthectl " +
                     "stream add " + stream + ") or set add-stream=true";
            return nullptr;
        }
        const int added = overlay_add_stream(static_cast<int32_t>(settings.stream));
        if (added != 0) {
            *error = "Could not add stream " + stream +
                     " to the overlay registry: " + "overlay_add_stream gave " +
                     std::to_string(added) + " (" + overlay_strerror(added) + ")";
            return nullptr;
        }
    }
    // A stream has one encoder: the library refuses a second context.
    if (const int32_t holder = overlay_stream_context_holder(settings.channel, settings.stream);
        holder > 0) {
        *error = held_message(settings, holder);
        return nullptr;
    }
    // Made once here and kept for the encoder's life, so a new picture size does not need another
    // one.
    Formatter formatter(phrasemill_init(nullptr));
    if (!formatter) {
        *error = "Could not make a text formatter (out of memory)";
        return nullptr;
    }
    return std::unique_ptr<StreamEncoder>(new StreamEncoder(settings, fd, std::move(formatter)));
}

bool StreamEncoder::resize(uint32_t width, uint32_t height, std::string *error) {
    // The old context has to go first: the library allows one per stream, so this encoder's own
    // would block the new one.
    close();
    context_.reset(overlay_stream_context_create(fd_, settings_.channel, settings_.stream,
                                                 settings_.buffer_depth, width, height, width,
                                                 height, settings_.type_filter));
    // A request filled in for the old context must not reach the new one.
    request_ = overlay_encode_request{};
    if (context_) {
        return true;
    }
    // A context made since open() looked (another element, another process)
    // is the likelier cause than memory.
    if (const int32_t holder = overlay_stream_context_holder(settings_.channel, settings_.stream);
        holder > 0) {
        *error = held_message(settings_, holder);
    } else {
        *error = "Could not make a stream context for " + std::to_string(width) + "x" +
                 std::to_string(height) + " (out of memory)";
    }
    return false;
}

void StreamEncoder::close() {
    context_.reset();
}

int StreamEncoder::set_up(const timeval &time) {
    // No size was set yet, or the last resize failed.
    if (!context_) {
        return -1;
    }
    // Borrows the formatter and the caller's time for the length of this call.
    const text_modifier_args args = {formatter_.get(), &time};
    return overlay_setup_in_encreq(context_.get(), &request_, &args);
}

}  // namespace zanthe_gst
