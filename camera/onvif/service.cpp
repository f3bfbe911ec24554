// The ONVIF service on the camera's HTTP server: the two SOAP endpoints,
// HTTP Digest beside WS-Security, and the OSD store behind them.
#include "service.hpp"

#include <glib.h>
#include <syslog.h>

#include <cstring>
#include <memory>

#include "handler.hpp"
#include "osd_store.hpp"
#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

// Both paths are used to add and to remove a handler, so the two uses must stay the same string.
constexpr const char *kDevicePath = "/onvif/device_service";
constexpr const char *kMediaPath = "/onvif/media_service";
// The realm goes into the digest domain and also into the password hash in digest_password; if the
// two differed, no digest login would match.
constexpr const char *kRealm = "zanthe-camera";

int64_t wall_clock_us() {
    return g_get_real_time();
}

// Copies the part of the service's Config that the store works with: stream numbers and sizes,
// without frame rates or URIs.
StoreConfig store_config(const Config &config) {
    StoreConfig store;
    store.channel = config.channel;
    for (const StreamInfo &stream : config.streams) {
        store.stream_sizes.push_back({stream.stream, {stream.width, stream.height}});
    }
    store.state_file = config.state_file;
    store.image_folder = config.image_folder;
    store.converted_image_folder = config.converted_image_folder;
    return store;
}

// Ties the lifetimes together. Members are built in declaration order: config_ first, then store_
// from it, then handler_, which is given both; reordering the fields would hand out objects not
// yet built. The raw `this` given to libsoup as callback data stays valid because the destructor
// removes the handlers before any member goes away.
class SoupService final : public Service {
  public:
    SoupService(SoupServer *server, Config config)
        : server_(SOUP_SERVER(g_object_ref(server))),
          config_(std::move(config)),
          store_(store_config(config_)),
          handler_(config_, store_, wall_clock_us) {}

    ~SoupService() override {
        soup_server_remove_handler(server_, kDevicePath);
        soup_server_remove_handler(server_, kMediaPath);
        // digest_ is still null when start() failed in restore.
        if (digest_ != nullptr) {
            g_object_unref(digest_);
        }
        g_object_unref(server_);
    }

    // Restores the saved OSDs before the endpoints exist, so no request meets a half-loaded store
    // and a refused state file leaves no handler registered.
    bool start(std::string *error) {
        if (!store_.restore(error)) {
            return false;
        }
        digest_ = soup_auth_domain_digest_new("realm", kRealm, nullptr);
        soup_auth_domain_digest_set_auth_callback(digest_, digest_password, this, nullptr);
        // Not added to the server: a request with a valid WS-Security
        // header is never challenged, so the handler decides.  Bodies are
        // bounded by the handler (and their reading by the camera's server).
        soup_server_add_handler(server_, kDevicePath, serve, this, nullptr);
        soup_server_add_handler(server_, kMediaPath, serve, this, nullptr);
        return true;
    }

  private:
    // Called by libsoup to check a Digest login. Returns the hash of user, realm and password in a
    // new string that libsoup frees; null makes the login fail, as for an unknown user or a name
    // over 64 bytes.
    static char *digest_password(SoupAuthDomain *domain, SoupServerMessage *, const char *user,
                                 gpointer data) {
        auto *self = static_cast<SoupService *>(data);
        if (user == nullptr || std::strlen(user) > 64 || !self->config_.users) {
            return nullptr;
        }
        const std::optional<Credentials> credentials = self->config_.users(user);
        if (!credentials) {
            return nullptr;
        }
        (void)domain;
        return soup_auth_domain_digest_encode_password(user, kRealm, credentials->password.c_str());
    }

    // Answers one POST on either path: HTTP Digest is tried first, then the body and the user
    // found, if any, go to the handler, which decides the outcome.
    static void serve(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *,
                      gpointer data) {
        auto *self = static_cast<SoupService *>(data);
        if (std::strcmp(soup_server_message_get_method(msg), SOUP_METHOD_POST) != 0) {
            soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                         "POST");
            return;
        }
        std::optional<Authenticated> http_user;
        // Yields the user name when the request carries a valid Digest login, otherwise null. That
        // is no error here: http_user stays empty and the handler still sees the request.
        std::unique_ptr<char, decltype(&g_free)> user(soup_auth_domain_accepts(self->digest_, msg),
                                                      &g_free);
        if (user && self->config_.users) {
            // The domain reports only a name, so the user is looked up again for the level.
            if (std::optional<Credentials> credentials = self->config_.users(user.get())) {
                http_user = Authenticated{user.get(), credentials->level};
            }
        }
        SoupMessageBody *body = soup_server_message_get_request_body(msg);
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(soup_message_body_flatten(body),
                                                                &g_bytes_unref);
        gsize size = 0;
        const char *data_bytes = static_cast<const char *>(g_bytes_get_data(bytes.get(), &size));
        // The view borrows from `bytes`, which lives until the end of this function. An empty body
        // may have a null data pointer, hence the "".
        const Answer answer = self->handler_.handle(
            std::string_view(data_bytes != nullptr ? data_bytes : "", size), http_user);
        if (answer.challenge) {
            soup_auth_domain_challenge(self->digest_, msg);
        }
        // Set after the challenge because soup_auth_domain_challenge sets a status of its own; the
        // handler's status must be the last one written.
        soup_server_message_set_status(msg, answer.status, nullptr);
        // SOUP_MEMORY_COPY is needed because `answer` is destroyed on return, while libsoup sends
        // the body later.
        soup_server_message_set_response(msg, "application/soap+xml; charset=utf-8",
                                         SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
    }

    SoupServer *server_;
    Config config_;
    OsdStore store_;
    Handler handler_;
    SoupAuthDomain *digest_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> attach(SoupServer *server, Config config, std::string *error) {
    if (server == nullptr || config.streams.empty() || config.state_file.empty()) {
        *error = "the ONVIF service needs a server, the streams and a state file";
        return nullptr;
    }
    // Each stream's number must equal its index: numbers 0, 1 pass, while 0, 2 fail at index 1.
    for (size_t i = 0; i < config.streams.size(); ++i) {
        if (config.streams[i].stream != i) {
            *error = "the ONVIF service needs the streams numbered 0, 1, ... in order";
            return nullptr;
        }
    }
    auto service = std::make_unique<SoupService>(server, std::move(config));
    // On failure the service is destroyed on return, and the store with it; `error` holds the
    // message from restore.
    if (!service->start(error)) {
        return nullptr;
    }
    return service;
}

}  // namespace zanthe_camera::onvif
