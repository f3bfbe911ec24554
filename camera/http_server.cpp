#include "http_server.hpp"

#include <gst/video/video.h>

#include <cstring>

#include "rtsp_server.hpp"

namespace zanthe_camera {

namespace {

constexpr const char *kRealm = "zanthe-camera";
constexpr const char *kSnapshotPrefix = "/snapshot/stream";
constexpr goffset kMaxRequestBody = 256 * 1024;

// The encoded password of a user of the file (Digest needs nothing else).
gchar *digest_password(SoupAuthDomain *domain, SoupServerMessage *, const char *name,
                       gpointer user) {
    const auto *server = static_cast<const HttpServer *>(user);
    const users::User *found = server->user(name);
    if (found == nullptr) {
        return nullptr;
    }
    return soup_auth_domain_digest_encode_password(
        found->name.c_str(), soup_auth_domain_get_realm(domain), found->password.c_str());
}

// The stream of "/snapshot/streamN.jpg", or -1.
long snapshot_stream(const char *path, size_t streams) {
    const size_t prefix = std::strlen(kSnapshotPrefix);
    if (std::strncmp(path, kSnapshotPrefix, prefix) != 0) {
        return -1;
    }
    const char *digit = path + prefix;
    if (digit[0] < '0' || digit[0] > '9' || std::strcmp(digit + 1, ".jpg") != 0) {
        return -1;
    }
    const long stream = digit[0] - '0';
    return static_cast<size_t>(stream) < streams ? stream : -1;
}

void answer_text(SoupServerMessage *message, guint status, const char *text) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                     std::strlen(text));
}

// A request body is read whole into memory before any handler sees it, and
// a status set early does not stop that: a request that announces a body
// over kMaxRequestBody, or whose chunks grow past it, gets a 413 written
// directly and its connection is shut, so the rest is never read.
void refuse_body(SoupServerMessage *message) {
    GSocket *socket = soup_server_message_get_socket(message);
    if (socket == nullptr) {
        return;
    }
    static const char kAnswer[] =
        "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    g_socket_send(socket, kAnswer, sizeof kAnswer - 1, nullptr, nullptr);
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

void on_got_headers(SoupServerMessage *message, gpointer) {
    // libsoup 3.2 never lets go of a kept-alive connection that its client
    // closes (its socket stays open): every answer ends its connection.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > kMaxRequestBody) {
        refuse_body(message);
    }
}

void on_got_chunk(SoupServerMessage *message, GBytes *, gpointer) {
    if (soup_server_message_get_request_body(message)->length > kMaxRequestBody) {
        refuse_body(message);
    }
}

void on_request_started(SoupServer *, SoupServerMessage *message, gpointer) {
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), nullptr);
    g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
}

// A snapshot being encoded while the request waits.
struct PendingSnapshot {
    ObjectPtr<SoupServerMessage> message;
    gulong disconnected_handler = 0;
    bool gone = false;  // the client went away meanwhile
    bool head = false;
};

void on_disconnected(SoupServerMessage *, gpointer user) {
    static_cast<PendingSnapshot *>(user)->gone = true;
}

void forget_pending(gpointer user) {
    auto *pending = static_cast<PendingSnapshot *>(user);
    g_signal_handler_disconnect(pending->message.get(), pending->disconnected_handler);
    delete pending;
}

void on_converted(GstSample *jpeg, GError *error, gpointer user) {
    auto *pending = static_cast<PendingSnapshot *>(user);
    const SamplePtr owned(jpeg);
    if (pending->gone) {
        return;
    }
    SoupServerMessage *message = pending->message.get();
    GstBuffer *buffer = jpeg != nullptr ? gst_sample_get_buffer(jpeg) : nullptr;
    GstMapInfo map{};
    if (error != nullptr || buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        answer_text(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "the frame could not be encoded\n");
    } else {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        if (pending->head) {
            soup_message_headers_set_content_type(headers, "image/jpeg", nullptr);
            soup_message_headers_set_content_length(headers, static_cast<goffset>(map.size));
        } else {
            soup_server_message_set_response(message, "image/jpeg", SOUP_MEMORY_COPY,
                                             reinterpret_cast<const char *>(map.data), map.size);
        }
        gst_buffer_unmap(buffer, &map);
    }
    soup_server_message_unpause(message);
}

void on_snapshot(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                 gpointer user) {
    const auto *server = static_cast<const HttpServer *>(user);
    const char *method = soup_server_message_get_method(message);
    const bool head = std::strcmp(method, "HEAD") == 0;
    if (!head && std::strcmp(method, "GET") != 0) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                     "GET, HEAD");
        answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "GET or HEAD only\n");
        return;
    }
    const long stream = snapshot_stream(path, server->encoder()->streams());
    if (stream < 0) {
        answer_text(message, SOUP_STATUS_NOT_FOUND, "no such stream\n");
        return;
    }
    const SamplePtr frame = server->encoder()->newest_frame(static_cast<size_t>(stream));
    if (!frame) {
        answer_text(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "no frame yet\n");
        return;
    }
    auto *pending = new PendingSnapshot{ref_object(message)};
    pending->head = head;
    pending->disconnected_handler =
        g_signal_connect(message, "disconnected", G_CALLBACK(on_disconnected), pending);
    soup_server_message_pause(message);
    GstCaps *jpeg = gst_caps_new_empty_simple("image/jpeg");
    // Called on the default main context, as this handler is.
    gst_video_convert_sample_async(frame.get(), jpeg, 5 * GST_SECOND, on_converted, pending,
                                   forget_pending);
    gst_caps_unref(jpeg);
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const Options &options,
                                              std::vector<users::User> users, Encoder *encoder,
                                              std::string *error) {
    std::unique_ptr<HttpServer> self(new HttpServer());
    self->users_ = std::move(users);
    self->encoder_ = encoder;
    self->host_ = uri_host(options.listen);
    self->server_.reset(soup_server_new("server-header", "zanthe-camera", nullptr));

    g_signal_connect(self->server_.get(), "request-started", G_CALLBACK(on_request_started),
                     nullptr);
    self->snapshot_auth_.reset(soup_auth_domain_digest_new("realm", kRealm, nullptr));
    soup_auth_domain_add_path(self->snapshot_auth_.get(), "/snapshot");
    soup_auth_domain_digest_set_auth_callback(self->snapshot_auth_.get(), digest_password,
                                              self.get(), nullptr);
    soup_server_add_auth_domain(self->server_.get(), self->snapshot_auth_.get());
    soup_server_add_handler(self->server_.get(), "/snapshot", on_snapshot, self.get(), nullptr);

    const ObjectPtr<GInetAddress> address(g_inet_address_new_from_string(options.listen.c_str()));
    const ObjectPtr<GSocketAddress> where(
        g_inet_socket_address_new(address.get(), static_cast<guint16>(options.http_port)));
    GError *listen_error = nullptr;
    if (!soup_server_listen(self->server_.get(), where.get(),
                            static_cast<SoupServerListenOptions>(0), &listen_error)) {
        const ErrorPtr owned(listen_error);
        *error = "HTTP on " + self->host_ + ":" + std::to_string(options.http_port) + ": " +
                 (owned ? owned->message : "cannot listen");
        return nullptr;
    }
    // The port from the listening socket (soup_server_get_uris leaks an
    // address per call in libsoup 3.2).
    GSList *listeners = soup_server_get_listeners(self->server_.get());
    if (listeners != nullptr) {
        const ObjectPtr<GSocketAddress> bound(
            g_socket_get_local_address(static_cast<GSocket *>(listeners->data), nullptr));
        if (bound && G_IS_INET_SOCKET_ADDRESS(bound.get())) {
            self->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        }
    }
    g_slist_free(listeners);
    return self;
}

HttpServer::~HttpServer() {
    if (server_) {
        soup_server_disconnect(server_.get());
    }
    server_.reset();
    snapshot_auth_.reset();
    // Closed connections are let go from the main loop: give it those turns.
    for (int turn = 0; turn < 100 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
}

std::string HttpServer::uri(const std::string &path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

std::string HttpServer::snapshot_path(size_t stream) {
    return kSnapshotPrefix + std::to_string(stream) + ".jpg";
}

const users::User *HttpServer::user(const char *name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (const users::User &u : users_) {
        if (u.name == name) {
            return &u;
        }
    }
    return nullptr;
}

}  // namespace zanthe_camera
