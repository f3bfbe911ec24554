/*
 * Serves the encoder's streams over RTSP as /stream0, /stream1 and so on, with one factory for
 * each. start() sets the address, the Digest users and the factories, then attaches the listening
 * source to the default main context, whose loop has to run for clients to be served. When a
 * factory makes its media, a handler passes the media's appsrc to the encoder; a play request asks
 * the encoder for a keyframe. These handlers work on plain pointers to the encoder, so it must
 * outlive the server.
 */
#include "rtsp_server.hpp"

#include <cstring>

#include "pipeline_text.hpp"

namespace zanthe_camera {

namespace {

// Every user of the file may watch every stream.
constexpr const char *kViewerRole = "viewer";

struct TokenUnref {
    void operator()(GstRTSPToken *token) const { gst_rtsp_token_unref(token); }
};

}  // namespace

// The user data of a factory's media-configure handler. Each one is allocated on its own, so its
// address stays the same while mounts_ grows.
struct RtspServer::Mount {
    Encoder *encoder = nullptr;
    size_t stream = 0;
    ObjectPtr<GstRTSPMediaFactory> factory;
    gulong configure_handler = 0;
};

namespace {

// A viewer's media is made: its feed joins the stream's.
void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer user) {
    const auto *mount = static_cast<const RtspServer::Mount *>(user);
    const ObjectPtr<GstElement> bin(gst_rtsp_media_get_element(media));
    if (!bin) {
        return;
    }
    // "feed" is the name rtsp_feed_pipeline() gives its appsrc; the two must change together.
    const ObjectPtr<GstElement> feed(gst_bin_get_by_name_recurse_up(GST_BIN(bin.get()), "feed"));
    if (feed) {
        mount->encoder->add_feed(mount->stream, GST_APP_SRC(feed.get()));
    }
}

// A viewer joining a stream whose shared media plays already gets its
// picture from the next keyframe: it is asked for at once.
void on_play_request(GstRTSPClient *, GstRTSPContext *context, gpointer user) {
    auto *encoder = static_cast<Encoder *>(user);
    const char *path =
        context != nullptr && context->uri != nullptr ? context->uri->abspath : nullptr;
    // Accepts "/stream" and exactly one digit, enough for the kMaxStreams of 4: "/stream1" gives
    // 1, while "/stream10" and "/stream1/x" are passed over. The tests run left to right, so
    // path[8] is read only when path[7] is a digit and not the end of the string.
    if (path == nullptr || std::strncmp(path, "/stream", 7) != 0 || path[7] < '0' ||
        path[7] > '9' || path[8] != '\0') {
        return;
    }
    encoder->request_keyframe(static_cast<size_t>(path[7] - '0'));
}

// "play-request" is a signal of the client and not of the server, so it has to be connected anew
// for each connection.
void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer user) {
    g_signal_connect(client, "play-request", G_CALLBACK(on_play_request), user);
}

GstRTSPFilterResult close_client(GstRTSPServer *, GstRTSPClient *, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

}  // namespace

std::string uri_host(const std::string &address) {
    // A colon means IPv6; without the brackets its colons would run into the one before the port.
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::unique_ptr<RtspServer> RtspServer::start(const Options &options,
                                              const std::vector<users::User> &users,
                                              Encoder *encoder, std::string *error) {
    std::unique_ptr<RtspServer> self(new RtspServer());
    self->host_ = uri_host(options.listen);
    self->server_.reset(gst_rtsp_server_new());
    gst_rtsp_server_set_address(self->server_.get(), options.listen.c_str());
    gst_rtsp_server_set_service(self->server_.get(), std::to_string(options.rtsp_port).c_str());

    const ObjectPtr<GstRTSPAuth> auth(gst_rtsp_auth_new());
    gst_rtsp_auth_set_supported_methods(auth.get(), GST_RTSP_AUTH_DIGEST);
    gst_rtsp_auth_set_realm(auth.get(), "zanthe-camera");
    // One token serves all users: whoever passes Digest gets the viewer role, which each factory
    // below allows to access and construct its media. The level of a user plays no part here.
    const std::unique_ptr<GstRTSPToken, TokenUnref> token(
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr));
    for (const users::User &user : users) {
        gst_rtsp_auth_add_digest(auth.get(), user.name.c_str(), user.password.c_str(), token.get());
    }
    gst_rtsp_server_set_auth(self->server_.get(), auth.get());

    const ObjectPtr<GstRTSPMountPoints> mounts(
        gst_rtsp_server_get_mount_points(self->server_.get()));
    for (size_t stream = 0; stream < encoder->streams(); ++stream) {
        auto mount = std::make_unique<Mount>();
        mount->encoder = encoder;
        mount->stream = stream;
        mount->factory.reset(gst_rtsp_media_factory_new());
        GstRTSPMediaFactory *factory = mount->factory.get();
        gst_rtsp_media_factory_set_launch(factory, rtsp_feed_pipeline().c_str());
        // One media for all viewers of the stream.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        gst_rtsp_media_factory_set_latency(factory, 0);
        gst_rtsp_media_factory_add_role(factory, kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
        mount->configure_handler = g_signal_connect(factory, "media-configure",
                                                    G_CALLBACK(on_media_configure), mount.get());
        // The mount points take a reference of their own.
        gst_rtsp_mount_points_add_factory(mounts.get(),
                                          ("/stream" + std::to_string(stream)).c_str(),
                                          GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));
        self->mounts_.push_back(std::move(mount));
    }

    g_signal_connect(self->server_.get(), "client-connected", G_CALLBACK(on_client_connected),
                     encoder);
    GError *listen_error = nullptr;
    GSource *source = gst_rtsp_server_create_source(self->server_.get(), nullptr, &listen_error);
    if (source == nullptr) {
        const ErrorPtr owned(listen_error);
        *error = "RTSP on " + self->host_ + ":" + std::to_string(options.rtsp_port) + ": " +
                 (owned ? owned->message : "cannot listen");
        // source_ is still 0 here, so the destructor of `self` skips the source and undoes the
        // rest.
        return nullptr;
    }
    // The context holds its own reference once attached, so ours is dropped; the id is what the
    // destructor needs.
    self->source_ = g_source_attach(source, nullptr);
    g_source_unref(source);
    // Asked of the server because with rtsp_port 0 the system picks the port, and uri() must name
    // the real one.
    self->port_ = static_cast<uint32_t>(gst_rtsp_server_get_bound_port(self->server_.get()));
    return self;
}

// The order matters: no new clients first, then the present ones are closed, then the handlers are
// disconnected while their Mounts still exist. A factory may live on through other references, and
// its handler would then use a freed Mount.
RtspServer::~RtspServer() {
    if (source_ != 0) {
        g_source_remove(source_);
    }
    if (server_) {
        gst_rtsp_server_client_filter(server_.get(), close_client, nullptr);
    }
    for (const std::unique_ptr<Mount> &mount : mounts_) {
        g_signal_handler_disconnect(mount->factory.get(), mount->configure_handler);
    }
    server_.reset();
    // Closed clients are let go from the main loop: give it those turns.
    for (int turn = 0; turn < 100 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
}

std::string RtspServer::uri(size_t stream) const {
    return "rtsp://" + host_ + ":" + std::to_string(port_) + "/stream" + std::to_string(stream);
}

}  // namespace zanthe_camera
