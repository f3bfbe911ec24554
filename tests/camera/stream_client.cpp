/*
 * Gives tests a client's view of the camera: it decodes a single RTSP video frame with GStreamer,
 * exchanges raw bytes with a local TCP port, fetches a URL with libsoup and reads the size out of
 * a JPEG. The functions are independent of each other, block until they are done and hand
 * everything back through return values or output arguments. The three that use the network set
 * time limits, so a silent server ends in a failed result. GStreamer and GLib objects are released
 * before the function that obtained them returns.
 */
#include "stream_client.hpp"

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zt {

namespace {

// Takes an error that is already waiting on the bus and does not wait for one. Popping with a
// filter also throws away the other messages in front of it, so this is meant for the end of a
// pipeline's life.
std::string bus_error(GstElement *pipeline) {
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string text = "no frame in time";
    if (message != nullptr) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error != nullptr ? error->message : "error";
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

}  // namespace

// Decodes frames until one after the first skip frames has been copied or the given seconds have
// passed. The caller should pass an empty error string: on a timeout the text is filled in only if
// it is still empty.
bool pull_rtsp_frame(const std::string &uri, const std::string &user, const std::string &password,
                     int skip, int seconds, DecodedFrame *frame, std::string *error) {
    gst_init(nullptr, nullptr);
    // Without sync=false the sink would hold frames back to their presentation time. Waiting for a
    // keyframe keeps the decoder from starting on pictures whose references it never received.
    // BGRx gives four bytes for each pixel, which the copy below depends on.
    const std::string text =
        "rtspsrc name=client protocols=tcp latency=0 timeout=5000000 ! "
        "rtph264depay wait-for-keyframe=true ! "
        "avdec_h264 ! videoconvert ! video/x-raw,format=BGRx ! appsink name=frames sync=false "
        "max-buffers=4";
    GError *parse_error = nullptr;
    GstElement *pipeline = gst_parse_launch(text.c_str(), &parse_error);
    if (parse_error != nullptr) {
        *error = parse_error->message;
        g_error_free(parse_error);
        return false;
    }
    GstElement *client = gst_bin_get_by_name(GST_BIN(pipeline), "client");
    g_object_set(client, "location", uri.c_str(), nullptr);
    // With no user name the login properties stay unset, so the same function can test anonymous
    // access.
    if (!user.empty()) {
        g_object_set(client, "user-id", user.c_str(), "user-pw", password.c_str(), nullptr);
    }
    gst_object_unref(client);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    bool got = false;
    // Counted in microseconds on the monotonic clock, so setting the system time does not move the
    // deadline.
    const gint64 deadline = g_get_monotonic_time() + G_GINT64_CONSTANT(1000000) * seconds;
    for (int pulled = 0; !got && g_get_monotonic_time() < deadline;) {
        // Short waits of 200 ms let the loop look at the deadline and the bus between frames.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 200 * GST_MSECOND);
        if (sample == nullptr) {
            // A null sample means either that the short wait ran out or that the stream has ended;
            // only the end of the stream stops the loop here.
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                break;
            }
            // An error (refused login, no such stream) ends the wait early.
            GstBus *bus = gst_element_get_bus(pipeline);
            GstMessage *failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            gst_object_unref(bus);
            if (failure != nullptr) {
                GError *failed = nullptr;
                gst_message_parse_error(failure, &failed, nullptr);
                *error = failed != nullptr ? failed->message : "error";
                g_clear_error(&failed);
                gst_message_unref(failure);
                break;
            }
            continue;
        }
        // With skip at 2 the samples counted 0 and 1 are dropped and the third is used. If that
        // one cannot be mapped, the loop goes on to the next sample.
        if (pulled++ >= skip) {
            GstVideoInfo info;
            GstVideoFrame video;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
                frame->width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(&video));
                frame->height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(&video));
                frame->rgb.resize(size_t{frame->width} * frame->height);
                const auto *plane =
                    static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
                // A row in the buffer may be longer than width * 4 bytes, so the rows are copied
                // one at a time into a tightly packed picture.
                const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0));
                for (uint32_t y = 0; y < frame->height; ++y) {
                    std::memcpy(frame->rgb.data() + size_t{y} * frame->width, plane + y * stride,
                                size_t{frame->width} * 4);
                }
                // The fourth byte carries no colour and may hold anything, so it is cleared to let
                // pixels be compared as plain numbers.
                for (uint32_t &p : frame->rgb) {
                    p &= 0xffffffu;  // BGRx in memory: 0x00RRGGBB words
                }
                gst_video_frame_unmap(&video);
                got = true;
            }
        }
        gst_sample_unref(sample);
    }
    if (!got && error->empty()) {
        *error = bus_error(pipeline);
    }
    // GStreamer requires a pipeline to be in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return got;
}

// Sends the request as it stands, so malformed HTTP can be tried too. It returns what arrived up
// to the end of the headers, possibly with the start of the body, and an empty string if no
// connection was made.
std::string raw_exchange(int port, const std::string &request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    // The five seconds apply to each call and not to the whole exchange.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        // The answer is read even when the peer stopped reading the request.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[4096];
        // The whole answer is searched each time, so a blank line split over two reads is still
        // found. The size limit ends the loop for a peer that never finishes its headers.
        while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 65536) {
            const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed the connection, a negative value an error or a timeout.
            // What came before is still returned.
            if (got <= 0) {
                break;
            }
            answer.append(chunk, static_cast<size_t>(got));
        }
    }
    close(fd);
    return answer;
}

namespace {

struct Login {
    std::string user, password;
};

// Declines when the same credentials were already refused, so a wrong password ends with the
// server's 401 answer and not in a loop.
gboolean on_authenticate(SoupMessage *, SoupAuth *auth, gboolean retrying, gpointer data) {
    const auto *login = static_cast<const Login *>(data);
    if (retrying || login->user.empty()) {
        return FALSE;
    }
    soup_auth_authenticate(auth, login->user.c_str(), login->password.c_str());
    return TRUE;
}

}  // namespace

// A URL that cannot be parsed gives an untouched HttpAnswer. If the transfer fails, the error text
// is dropped and the body stays empty.
HttpAnswer http_get(const std::string &url, const std::string &user, const std::string &password) {
    HttpAnswer answer;
    SoupSession *session = soup_session_new_with_options("timeout", 10, nullptr);
    SoupMessage *message = soup_message_new("GET", url.c_str());
    if (message == nullptr) {
        g_object_unref(session);
        return answer;
    }
    // The signal handler gets a pointer to this local. That works because the send below is
    // synchronous and the message is released before the function returns.
    Login login{user, password};
    g_signal_connect(message, "authenticate", G_CALLBACK(on_authenticate), &login);
    GError *error = nullptr;
    GBytes *body = soup_session_send_and_read(session, message, nullptr, &error);
    if (body != nullptr) {
        gsize size = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(body, &size));
        answer.body.assign(data != nullptr ? data : "", size);
        g_bytes_unref(body);
    }
    g_clear_error(&error);
    answer.status = soup_message_get_status(message);
    const char *type =
        soup_message_headers_get_content_type(soup_message_get_response_headers(message), nullptr);
    answer.content_type = type != nullptr ? type : "";
    g_object_unref(message);
    g_object_unref(session);
    return answer;
}

// Walks the segments after the start marker until a frame header gives the size. It returns false
// for data that is no JPEG or ends too early, and leaves both outputs alone then.
bool jpeg_size(const std::string &bytes, uint32_t *width, uint32_t *height) {
    // char may be signed, and the cast keeps bytes from 0x80 up from turning negative in the
    // comparisons and shifts.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    if (bytes.size() < 4 || byte(0) != 0xff || byte(1) != 0xd8) {
        return false;
    }
    size_t at = 2;
    // The furthest byte read in a turn is at + 8, which this bound keeps inside the data.
    while (at + 9 < bytes.size()) {
        if (byte(at) != 0xff) {
            return false;
        }
        const uint8_t marker = byte(at + 1);
        const size_t length = size_t{byte(at + 2)} << 8 | byte(at + 3);
        // These are the baseline, extended and progressive frame headers. Marker, length and one
        // precision byte take five bytes, then come height and width, high byte first: 0x02 0x80
        // is 640.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            *height = uint32_t{byte(at + 5)} << 8 | byte(at + 6);
            *width = uint32_t{byte(at + 7)} << 8 | byte(at + 8);
            return true;
        }
        // The length field counts itself but not the two marker bytes. A segment at 2 with length
        // 16 puts the next marker at 20.
        at += 2 + length;
    }
    return false;
}

}  // namespace zt
