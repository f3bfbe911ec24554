// The Media service: one profile per stream, each with the channel's video
// source, its own source configuration and its encoder configuration.
#include <algorithm>
#include <string>

#include "operations.hpp"
#include "osd_fields.hpp"
#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

// GetVideoSources and every source configuration write this same token; a client matches the two
// by it, so they must not drift apart.
constexpr const char *kSourceToken = "VideoSource_0";

// Takes the largest width and the largest height separately, so the result need not be the size of
// any stream: 1920x1080 and 1280x1440 give 1920x1440. Without streams it is 0x0.
std::pair<uint32_t, uint32_t> source_size(const Config &config) {
    uint32_t width = 0, height = 0;
    for (const StreamInfo &stream : config.streams) {
        width = std::max(width, stream.width);
        height = std::max(height, stream.height);
    }
    return {width, height};
}

// The fastest stream sets the rate reported for the source; without streams it is 0.
uint32_t source_fps(const Config &config) {
    uint32_t fps = 0;
    for (const StreamInfo &stream : config.streams) {
        fps = std::max(fps, stream.fps);
    }
    return fps;
}

// The stream of "Profile_N".
const StreamInfo *stream_of_profile(const Config &config, const std::string &token) {
    for (const StreamInfo &stream : config.streams) {
        if (token == "Profile_" + std::to_string(stream.stream)) {
            return &stream;
        }
    }
    return nullptr;
}

// Shared by the operations that look up a ProfileToken, so an unknown profile is answered alike
// for a profile, a stream URI and a snapshot URI.
Fault no_profile() {
    return {"env:Sender",
            {"ter:InvalidArgVal", "ter:NoProfile"},
            "ProfileToken names no profile of this camera"};
}

// A negative stream stands for the configuration that covers every stream. No profile refers to
// that one, since write_profile passes its own stream's number, hence its use count of 0 against 1
// for the others. The element name is the caller's, because the same content appears inside a
// profile and in a list of configurations.
void write_source_configuration(SoapWriter &w, const char *element, const Config &config,
                                int32_t stream) {
    const auto [width, height] = source_size(config);
    w.start(element);
    w.attr("token", config_token_of(stream));
    w.leaf("tt:Name", stream < 0 ? "every stream" : "stream " + std::to_string(stream));
    w.leaf("tt:UseCount", stream < 0 ? "0" : "1");
    w.leaf("tt:SourceToken", kSourceToken);
    // The bounds are those of the whole source and not of the stream, so every configuration
    // reports the same rectangle, also for a smaller stream.
    w.start("tt:Bounds");
    w.attr("x", "0");
    w.attr("y", "0");
    w.attr("width", std::to_string(width));
    w.attr("height", std::to_string(height));
    w.end();
    w.end();
}

// Used both inside a profile and for the list of encoder configurations, so the token and the
// values a client sees in the two places agree. Size and frame rate come from the stream; quality,
// bitrate limit and H.264 profile are fixed text.
void write_encoder_configuration(SoapWriter &w, const char *element, const StreamInfo &stream) {
    w.start(element);
    w.attr("token", "VideoEncoderConfig_" + std::to_string(stream.stream));
    w.leaf("tt:Name", "H.264 of stream " + std::to_string(stream.stream));
    w.leaf("tt:UseCount", "1");
    w.leaf("tt:Encoding", "H264");
    w.start("tt:Resolution");
    w.leaf("tt:Width", std::to_string(stream.width));
    w.leaf("tt:Height", std::to_string(stream.height));
    w.end();
    w.leaf("tt:Quality", "5");
    w.start("tt:RateControl");
    w.leaf("tt:FrameRateLimit", std::to_string(stream.fps));
    w.leaf("tt:EncodingInterval", "1");
    w.leaf("tt:BitrateLimit", "4096");
    w.end();
    w.start("tt:H264");
    // Two seconds of frames: 25 frames per second give 50. The lower bound of 1 keeps the length
    // from being 0 when the rate is 0.
    w.leaf("tt:GovLength", std::to_string(std::max<uint32_t>(1, stream.fps * 2)));
    w.leaf("tt:H264Profile", "Baseline");
    w.end();
    // An unset address, port 0 and no automatic start go with the RTPMulticast value of false in
    // the capabilities.
    w.start("tt:Multicast");
    w.start("tt:Address");
    w.leaf("tt:Type", "IPv4");
    w.leaf("tt:IPv4Address", "0.0.0.0");
    w.end();
    w.leaf("tt:Port", "0");
    w.leaf("tt:TTL", "0");
    w.leaf("tt:AutoStart", "false");
    w.end();
    w.leaf("tt:SessionTimeout", "PT60S");
    w.end();
}

// The token must keep the form that stream_of_profile rebuilds for its comparison, or clients
// could not use the tokens they were given: stream 1 is written as "Profile_1" and found again by
// that text. The profile is marked fixed, and the handler's table has no operation that creates or
// deletes one.
void write_profile(SoapWriter &w, const char *element, const Config &config,
                   const StreamInfo &stream) {
    w.start(element);
    w.attr("token", "Profile_" + std::to_string(stream.stream));
    w.attr("fixed", "true");
    w.leaf("tt:Name", "stream" + std::to_string(stream.stream));
    write_source_configuration(w, "tt:VideoSourceConfiguration", config,
                               static_cast<int32_t>(stream.stream));
    write_encoder_configuration(w, "tt:VideoEncoderConfiguration", stream);
    w.end();
}

// Answers both URI operations, which differ in the response element and in which of the stream's
// two URIs is written. The profile and the stream setup are checked before the writer is used.
OperationResult write_uri(const OperationContext &context, const xmlNode *request, SoapWriter &w,
                          const char *response, bool snapshot) {
    const StreamInfo *stream =
        stream_of_profile(context.config, element_text(child_element(request, "ProfileToken")));
    if (stream == nullptr) {
        return no_profile();
    }
    // A snapshot is a plain HTTP picture, so a StreamSetup in its request is not looked at.
    if (!snapshot) {
        const xmlNode *setup = child_element(request, "StreamSetup");
        const std::string kind = element_text(child_element(setup, "Stream"));
        const std::string protocol =
            element_text(child_element(child_element(setup, "Transport"), "Protocol"));
        // Empty values pass, so a client that leaves them blank still gets a URI. "RTP-Multicast"
        // as the stream or "HTTP" as the protocol is refused. The accepted protocols all lead to
        // the same RTSP URI; the transport is left to the RTSP session.
        if ((!kind.empty() && kind != "RTP-Unicast") ||
            (!protocol.empty() && protocol != "RTSP" && protocol != "UDP" && protocol != "TCP")) {
            return Fault{"env:Sender",
                         {"ter:InvalidArgVal", "ter:InvalidStreamSetup"},
                         "this camera streams RTP-Unicast over RTSP, UDP or TCP"};
        }
    }
    w.start(response);
    w.start("trt:MediaUri");
    w.leaf("tt:Uri", snapshot ? stream->snapshot_uri : stream->rtsp_uri);
    // Together with the zero timeout, these two tell the client that the URI does not expire, so
    // it may keep it.
    w.leaf("tt:InvalidAfterConnect", "false");
    w.leaf("tt:InvalidAfterReboot", "false");
    w.leaf("tt:Timeout", "PT0S");
    w.end();
    w.end();
    return std::nullopt;
}

}  // namespace

OperationResult get_profiles(const OperationContext &context, const xmlNode *, SoapWriter &w) {
    w.start("trt:GetProfilesResponse");
    // The profiles follow the order of the configured streams; without streams the response is an
    // empty element and not a fault.
    for (const StreamInfo &stream : context.config.streams) {
        write_profile(w, "trt:Profiles", context.config, stream);
    }
    w.end();
    return std::nullopt;
}

// The same profile content as in GetProfiles, for one stream, under the singular element name this
// response uses.
OperationResult get_profile(const OperationContext &context, const xmlNode *request,
                            SoapWriter &w) {
    const StreamInfo *stream =
        stream_of_profile(context.config, element_text(child_element(request, "ProfileToken")));
    if (stream == nullptr) {
        return no_profile();
    }
    w.start("trt:GetProfileResponse");
    write_profile(w, "trt:Profile", context.config, *stream);
    w.end();
    return std::nullopt;
}

// Lists a single source however many streams there are, since all of them show the same channel;
// its size and rate are the largest among the streams.
OperationResult get_video_sources(const OperationContext &context, const xmlNode *, SoapWriter &w) {
    const auto [width, height] = source_size(context.config);
    w.start("trt:GetVideoSourcesResponse");
    w.start("trt:VideoSources");
    w.attr("token", kSourceToken);
    w.leaf("tt:Framerate", std::to_string(source_fps(context.config)));
    w.start("tt:Resolution");
    w.leaf("tt:Width", std::to_string(width));
    w.leaf("tt:Height", std::to_string(height));
    w.end();
    w.end();
    w.end();
    return std::nullopt;
}

// Gives one configuration more than there are streams: with two streams, those of stream 0 and
// stream 1 and then the common one, written for stream -1.
OperationResult get_video_source_configurations(const OperationContext &context, const xmlNode *,
                                                SoapWriter &w) {
    w.start("trt:GetVideoSourceConfigurationsResponse");
    for (const StreamInfo &stream : context.config.streams) {
        write_source_configuration(w, "trt:Configurations", context.config,
                                   static_cast<int32_t>(stream.stream));
    }
    // OSDs of this one are shown in every stream.
    write_source_configuration(w, "trt:Configurations", context.config, -1);
    w.end();
    return std::nullopt;
}

// Encoder configurations have no common entry as the source ones do, so their number equals that
// of the streams.
OperationResult get_video_encoder_configurations(const OperationContext &context, const xmlNode *,
                                                 SoapWriter &w) {
    w.start("trt:GetVideoEncoderConfigurationsResponse");
    for (const StreamInfo &stream : context.config.streams) {
        write_encoder_configuration(w, "trt:Configurations", stream);
    }
    w.end();
    return std::nullopt;
}

OperationResult get_stream_uri(const OperationContext &context, const xmlNode *request,
                               SoapWriter &w) {
    return write_uri(context, request, w, "trt:GetStreamUriResponse", false);
}

OperationResult get_snapshot_uri(const OperationContext &context, const xmlNode *request,
                                 SoapWriter &w) {
    return write_uri(context, request, w, "trt:GetSnapshotUriResponse", true);
}

}  // namespace zanthe_camera::onvif
