// Clients of the camera for its tests, on loopback and bounded in time:
// a decoded frame pulled over RTSP, one raw request and its answer, an HTTP
// GET with Digest, and the size a JPEG says it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct DecodedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB words, row by row
    uint32_t at(uint32_t x, uint32_t y) const { return rgb[size_t{y} * width + x]; }
};

// The first decoded frame of `uri` (after `skip` frames; decoding starts at a
// keyframe, as a careful viewer does), as user `user`
// with `password` (both empty: none); false with `error` (the client's
// words) after at most `seconds`.
bool pull_rtsp_frame(const std::string &uri, const std::string &user, const std::string &password,
                     int skip, int seconds, DecodedFrame *frame, std::string *error);

// Sends `request` to 127.0.0.1:`port` and returns what came back until the
// end of the first header block (at most 5 s, 64 KB), also when the peer
// stopped reading the request part way.
std::string raw_exchange(int port, const std::string &request);

struct HttpAnswer {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};
// GET `url` as `user` (empty: no credentials), through Digest when asked.
HttpAnswer http_get(const std::string &url, const std::string &user, const std::string &password);

// Width and height from a baseline or progressive JPEG's frame header;
// false when `bytes` is no JPEG.
bool jpeg_size(const std::string &bytes, uint32_t *width, uint32_t *height);

}  // namespace zt
