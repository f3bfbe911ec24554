/*
 * Accepts TCP connections on the camera's port, hands them to a libsoup server and answers GET and
 * HEAD requests for JPEG snapshots behind Digest authentication. Each accepted connection is
 * recorded by its peer before libsoup reads from it, so the request signals can find the socket
 * again and cut off an oversized body. A snapshot request takes the encoder's newest raw frame,
 * pauses the message and starts an asynchronous JPEG conversion, whose callback fills in the
 * response and resumes it. Callbacks carry raw pointers to the server or its connection table, so
 * teardown has to stop the listener before those go.
 */
#include "http_server.hpp"

#include <gst/video/video.h>

#include <cstring>
#include <map>

#include "rtsp_server.hpp"

namespace zanthe_camera {

// The connections handed to the server, by the client's address: the
// server tells no socket of a connection it was handed, and a request is cut
// off at its socket.  Main loop only.
struct HttpServer::Connections {
    std::map<std::string, GSocketConnection *> by_peer;  // not owned: dropped as they end

    // Runs as a GObject weak notification, while the connection is already being disposed of, so
    // the pointer serves for comparison only. The search goes by value because the notification
    // doesn't carry the peer text.
    static void forget(gpointer user, GObject *gone) {
        auto *self = static_cast<Connections *>(user);
        std::erase_if(self->by_peer,
                      [&](const auto &entry) { return G_OBJECT(entry.second) == gone; });
    }
    void add(GSocketConnection *connection, const std::string &peer) {
        const auto [at, added] = by_peer.emplace(peer, connection);
        // emplace leaves an existing entry as it was when the peer text is already known. The
        // older connection's weak reference must be withdrawn before its pointer is overwritten:
        // the destructor walks only the map, so a reference left behind could later call forget on
        // a destroyed table.
        if (!added) {
            g_object_weak_unref(G_OBJECT(at->second), forget, this);
            at->second = connection;
        }
        g_object_weak_ref(G_OBJECT(connection), forget, this);
    }
    // The socket still belongs to the connection, so the caller must not release it. Null means
    // that no live connection is recorded for the message's peer.
    GSocket *socket_of(SoupServerMessage *message) const {
        const auto at = by_peer.find(peer_of_message(message));
        return at != by_peer.end() ? g_socket_connection_get_socket(at->second) : nullptr;
    }
    static std::string peer_of_message(SoupServerMessage *message);
    // Connections may outlive this table; without this their end would call forget with a dangling
    // pointer.
    ~Connections() {
        for (const auto &[peer, connection] : by_peer) {
            g_object_weak_unref(G_OBJECT(connection), forget, this);
        }
    }
};

namespace {

constexpr const char *kRealm = "zanthe-camera";
constexpr const char *kSnapshotPrefix = "/snapshot/stream";
// 262144 bytes. Both checks use "greater than", so a body of exactly this size is let through and
// one of 262145 is refused.
constexpr goffset kMaxRequestBody = 256 * 1024;

// The encoded password of a user of the file (Digest needs nothing else).
gchar *digest_password(SoupAuthDomain *domain, SoupServerMessage *, const char *name,
                       gpointer user) {
    // Null for an unknown name makes the authentication fail. Otherwise libsoup takes over the
    // returned string. The realm is part of the hash, so it is read from the domain itself, to
    // match what the client was challenged with.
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
    // The prefix is 16 characters long, and exactly one digit and ".jpg" must follow. With two
    // streams, "/snapshot/stream1.jpg" gives 1, "/snapshot/stream2.jpg" gives -1 as out of range,
    // and "/snapshot/stream10.jpg" gives -1 because "0.jpg" is left after the digit.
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
void refuse_body(HttpServer::Connections *connections, SoupServerMessage *message) {
    GSocket *socket = connections->socket_of(message);
    if (socket == nullptr) {
        return;
    }
    static const char kAnswer[] =
        "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // The size leaves out the string's terminating NUL, which is no part of the HTTP answer. The
    // send has to come before the shutdown, which closes both directions.
    g_socket_send(socket, kAnswer, sizeof kAnswer - 1, nullptr, nullptr);
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

void on_got_headers(SoupServerMessage *message, gpointer user) {
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    // Only a body with a declared length can be judged at this point; a chunked one has no total
    // yet and is caught by on_got_chunk as it grows.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > kMaxRequestBody) {
        refuse_body(static_cast<HttpServer::Connections *>(user), message);
    }
}

void on_got_chunk(SoupServerMessage *message, GBytes *, gpointer user) {
    // The length is the sum of what has arrived so far, not the size of this chunk: three chunks
    // of 100 KiB pass the limit at the third.
    if (soup_server_message_get_request_body(message)->length > kMaxRequestBody) {
        refuse_body(static_cast<HttpServer::Connections *>(user), message);
    }
}

// Connected per message, before its headers are read, so that the size checks run ahead of the
// body. The user pointer is the connection table, not the HttpServer.
void on_request_started(SoupServer *, SoupServerMessage *message, gpointer user) {
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), user);
    g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), user);
}

// The text includes the port, which keeps several connections from one host apart. Both recording
// a connection and looking it up go through here, so the keys have the same form. A null address
// gives an empty string.
std::string peer_of(GSocketAddress *address) {
    gchar *text = address != nullptr ? g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(address))
                                     : nullptr;
    std::string peer = text != nullptr ? text : "";
    g_free(text);
    return peer;
}

// A snapshot being encoded while the request waits.
struct PendingSnapshot {
    // A reference of its own keeps the message alive until the conversion is over, even if the
    // client has left by then.
    ObjectPtr<SoupServerMessage> message;
    gulong disconnected_handler = 0;
    bool gone = false;  // the client went away meanwhile
    bool head = false;
};

// Only marks the request: the conversion still holds this pointer, and forget_pending frees it
// later.
void on_disconnected(SoupServerMessage *, gpointer user) {
    static_cast<PendingSnapshot *>(user)->gone = true;
}

// The destroy notification of the conversion, run once its callback is done with the data. The
// signal handler must go first, since the message may live on and would otherwise call
// on_disconnected with freed memory.
void forget_pending(gpointer user) {
    auto *pending = static_cast<PendingSnapshot *>(user);
    g_signal_handler_disconnect(pending->message.get(), pending->disconnected_handler);
    delete pending;
}

void on_converted(GstSample *jpeg, GError *error, gpointer user) {
    auto *pending = static_cast<PendingSnapshot *>(user);
    // Takes ownership of the converted sample up front, so that the early return for a departed
    // client releases it too.
    const SamplePtr owned(jpeg);
    if (pending->gone) {
        return;
    }
    SoupServerMessage *message = pending->message.get();
    GstBuffer *buffer = jpeg != nullptr ? gst_sample_get_buffer(jpeg) : nullptr;
    GstMapInfo map{};
    // The mapping is tried last, so the error branch never holds a mapped buffer and only the
    // other branch has to unmap.
    if (error != nullptr || buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        answer_text(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "the frame could not be encoded\n");
    } else {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        // HEAD gets the headers a GET would have, without the picture: a JPEG of 48000 bytes is
        // announced as Content-Length 48000 and no body is set.
        if (pending->head) {
            soup_message_headers_set_content_type(headers, "image/jpeg", nullptr);
            soup_message_headers_set_content_length(headers, static_cast<goffset>(map.size));
        } else {
            // The bytes are copied because the buffer is unmapped and its sample released before
            // libsoup has written the response.
            soup_server_message_set_response(message, "image/jpeg", SOUP_MEMORY_COPY,
                                             reinterpret_cast<const char *>(map.data), map.size);
        }
        gst_buffer_unmap(buffer, &map);
    }
    // Matches the pause in on_snapshot; the error answer needs it as well, or the client would
    // wait on.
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
    // Every check that answers at once comes before this point. From here on the response belongs
    // to on_converted, and forget_pending deletes the object.
    auto *pending = new PendingSnapshot{ref_object(message)};
    pending->head = head;
    pending->disconnected_handler =
        g_signal_connect(message, "disconnected", G_CALLBACK(on_disconnected), pending);
    // Keeps libsoup from sending an unfinished response when this handler returns. The conversion
    // has five seconds, after which on_converted gets an error and answers 500.
    soup_server_message_pause(message);
    GstCaps *jpeg = gst_caps_new_empty_simple("image/jpeg");
    // Called on the default main context, as this handler is.
    gst_video_convert_sample_async(frame.get(), jpeg, 5 * GST_SECOND, on_converted, pending,
                                   forget_pending);
    gst_caps_unref(jpeg);
}

// A connection accepted on the camera's port, handed to the HTTP server.
gboolean on_incoming(GSocketService *, GSocketConnection *connection, GObject *, gpointer user) {
    auto *server = static_cast<HttpServer *>(user);
    const ObjectPtr<GSocketAddress> local(
        g_socket_connection_get_local_address(connection, nullptr));
    const ObjectPtr<GSocketAddress> remote(
        g_socket_connection_get_remote_address(connection, nullptr));
    if (!local || !remote) {
        return TRUE;  // dropped: the connection closes as it goes
    }
    // Known before the server reads: the request may be there already.
    server->connections()->add(connection, peer_of(remote.get()));
    soup_server_accept_iostream(server->soup(), G_IO_STREAM(connection), local.get(), remote.get(),
                                nullptr);
    return TRUE;
}

}  // namespace

std::string HttpServer::Connections::peer_of_message(SoupServerMessage *message) {
    return peer_of(soup_server_message_get_remote_address(message));
}

// The encoder is kept as a plain pointer and used by later snapshot requests, so it must outlive
// the server. On failure the half-built object is destroyed on return and the error text is set.
std::unique_ptr<HttpServer> HttpServer::start(const Options &options,
                                              std::vector<users::User> users, Encoder *encoder,
                                              std::string *error) {
    std::unique_ptr<HttpServer> self(new HttpServer());
    self->users_ = std::move(users);
    self->encoder_ = encoder;
    self->host_ = uri_host(options.listen);
    self->server_.reset(soup_server_new("server-header", "zanthe-camera", nullptr));

    // Created before the signal is connected, because its address is what the signal handlers are
    // given.
    self->connections_ = std::make_unique<Connections>();
    g_signal_connect(self->server_.get(), "request-started", G_CALLBACK(on_request_started),
                     self->connections_.get());
    self->snapshot_auth_.reset(soup_auth_domain_digest_new("realm", kRealm, nullptr));
    soup_auth_domain_add_path(self->snapshot_auth_.get(), "/snapshot");
    soup_auth_domain_digest_set_auth_callback(self->snapshot_auth_.get(), digest_password,
                                              self.get(), nullptr);
    soup_server_add_auth_domain(self->server_.get(), self->snapshot_auth_.get());
    soup_server_add_handler(self->server_.get(), "/snapshot", on_snapshot, self.get(), nullptr);

    const ObjectPtr<GInetAddress> address(g_inet_address_new_from_string(options.listen.c_str()));
    const ObjectPtr<GSocketAddress> where(
        g_inet_socket_address_new(address.get(), static_cast<guint16>(options.http_port)));
    // Connections are accepted here and handed to the server: libsoup 3.2's
    // own listener keeps every socket it accepts alive for good.
    self->listener_.reset(g_socket_service_new());
    // GIO's backlog of 10 resets connections when dozens of clients
    // connect at once (a video management system polling many sessions).
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(self->listener_.get()), 128);
    GSocketAddress *bound = nullptr;
    GError *listen_error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(self->listener_.get()), where.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                       &listen_error)) {
        const ErrorPtr owned(listen_error);
        *error = "HTTP on " + self->host_ + ":" + std::to_string(options.http_port) + ": " +
                 (owned ? owned->message : "cannot listen");
        return nullptr;
    }
    const ObjectPtr<GSocketAddress> owned_bound(bound);
    // Read back from the bound address rather than the options: if port 0 was asked for, the
    // system has picked one, and uri() needs the real number.
    self->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_signal_connect(self->listener_.get(), "incoming", G_CALLBACK(on_incoming), self.get());
    g_socket_service_start(self->listener_.get());
    return self;
}

// The listener goes first, so that no new connection reaches a server being taken down. The
// connection table is a member and still exists while the loop below runs, so connections ending
// there can still be forgotten.
HttpServer::~HttpServer() {
    if (listener_) {
        g_socket_service_stop(listener_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(listener_.get()));
        g_signal_handlers_disconnect_by_data(listener_.get(), this);
    }
    listener_.reset();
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

// An exact, case-sensitive match. The result points into users_, so it is valid only while that
// list is unchanged.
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
