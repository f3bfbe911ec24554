#include "pipeline_text.hpp"

namespace zanthe_camera {

namespace {

std::string n(uint32_t value) {
    return std::to_string(value);
}

// The overlays of the channel's source picture, drawn by the camera before
// the scaler, so that every stream shows them.
std::string source_overlay_elements() {
    return "camsimblend name=source channel=" + n(kChannel) + " stream=-1";
}

// The stream's own overlays: the encoder sets up every frame, then the
// camera draws what its driver shows for the stream.
std::string stream_overlay_elements(uint32_t stream) {
    return "zantheoverlay name=overlay" + n(stream) + " channel=" + n(kChannel) +
           " stream=" + n(stream) + " ! camsimblend name=blend" + n(stream) +
           " channel=" + n(kChannel) + " stream=" + n(stream);
}

}  // namespace

uint32_t stream_kbits(const StreamSize &size) {
    return static_cast<uint32_t>(uint64_t{size.width} * size.height / 345);
}

std::string capture_pipeline(const Options &options) {
    const StreamSize &picture = options.streams.front();
    std::string text = options.source + " ! videoconvert ! videoscale ! videorate" +
                       " ! video/x-raw,format=I420,width=" + n(picture.width) +
                       ",height=" + n(picture.height) + ",framerate=" + n(kFramesPerSecond) +
                       "/1 ! " + (options.overlays ? source_overlay_elements() + " ! " : "") +
                       "tee name=split";
    for (uint32_t stream = 0; stream < options.streams.size(); ++stream) {
        const StreamSize &size = options.streams[stream];
        const std::string s = n(stream);
        text += " split. ! queue name=scale" + s + " max-size-buffers=4";
        if (size.width != picture.width || size.height != picture.height) {
            text +=
                " ! videoscale ! video/x-raw,width=" + n(size.width) + ",height=" + n(size.height);
        }
        if (options.overlays) {
            text += " ! " + stream_overlay_elements(stream);
        }
        text += " ! tee name=out" + s;
        // Low latency: no B-frames, no look-ahead, a keyframe every second
        // (a new viewer also asks for one at once).  One encoding thread: the
        // slices that threads cut a frame into came apart in ffmpeg's RTSP
        // client (every player built on it showed only the keyframes right),
        // and frame threads would hold frames back instead.
        text += " out" + s + ". ! queue name=encode" + s +
                " ! x264enc speed-preset=ultrafast tune=zerolatency threads=1 key-int-max=" +
                n(kFramesPerSecond) + " bitrate=" + n(stream_kbits(size)) +
                " ! video/x-h264,stream-format=byte-stream,alignment=au"
                " ! appsink name=encoded" +
                s + " sync=false async=false max-buffers=30";
        text += " out" + s +
                ". ! queue leaky=downstream max-size-buffers=1 ! fakesink name=newest" + s +
                " sync=false async=false enable-last-sample=true";
    }
    return text;
}

std::string rtsp_feed_pipeline() {
    // A client that pauses keeps at most about a second of video queued.
    return "( appsrc name=feed is-live=true format=time max-bytes=2000000 "
           "leaky-type=downstream ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

}  // namespace zanthe_camera
