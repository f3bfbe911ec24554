/*
 * Serves the camera's web page and its JSON API through one SoupServer, with a session cookie or
 * HTTP Digest as proof of who asks. The function at the end checks the configuration, reads the
 * page's files into memory and starts a service object, whose handlers then run on each request.
 * An API request passes login, authentication, the CSRF token and the user's level in that order
 * before it is routed to the overlays, the live views or the change feed. A timer keeps the
 * overlays' clocks moving, and changes made through the API wake the feed so that listeners learn
 * of them.
 */
#include "service.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <map>
#include <optional>

#include "change_feed.hpp"
#include "live_view.hpp"
#include "overlay_api.hpp"
#include "sessions.hpp"

namespace zanthe_camera::web {

namespace {

constexpr const char *kApi = "/api/v1";
constexpr const char *kRealm = "zanthe-camera";
constexpr const char *kCookie = "zanthe_session";
constexpr size_t kMaxJsonBytes = 16 * 1024;
constexpr size_t kMaxStaticBytes = 1024 * 1024;
constexpr size_t kMaxSessions = 64;
constexpr guint kClockTickMs = 200;

// Inline scripts and styles are not listed here, so a browser ignores them: the page's script and
// style must stay in files of their own. Images may also come from blob: and data: URLs.
constexpr const char *kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

void secure_headers(SoupServerMessage *message) {
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Content-Security-Policy", kPolicy);
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
}

// Sends the status alone when the reply has no body, as for the 204 after a logout. Headers set
// earlier, such as Allow or Set-Cookie, stay in place, because only Cache-Control is replaced
// here.
void answer(SoupServerMessage *message, const ApiAnswer &reply) {
    soup_server_message_set_status(message, reply.status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                                 "no-store");
    if (reply.body) {
        const std::unique_ptr<char, decltype(&free)> text(
            json_dumps(reply.body.get(), JSON_COMPACT), &free);
        const char *body = text ? text.get() : "{}";
        // The text is freed when this block ends, so libsoup has to take a copy.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body,
                                         std::strlen(body));
    }
}

// Null means a file type the page doesn't serve. load_static() skips such files, which is why
// serve_page() can use the result without a check. The match is case-sensitive and needs something
// before the suffix: "app.js" has a type, "APP.JS" and ".js" have none.
const char *content_type_of(const std::string &name) {
    const auto ends = [&name](const char *suffix) {
        const size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".html")) {
        return "text/html; charset=utf-8";
    }
    if (ends(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (ends(".css")) {
        return "text/css; charset=utf-8";
    }
    if (ends(".svg")) {
        return "image/svg+xml";
    }
    if (ends(".png")) {
        return "image/png";
    }
    return nullptr;
}

// The page's files, read once: nothing a request names ever reaches a path.
bool load_static(const std::string &folder, std::map<std::string, std::string> *files,
                 std::string *error) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "the web page's folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent *item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name.empty() || name[0] == '.' || content_type_of(name) == nullptr) {
            continue;
        }
        gchar *data = nullptr;
        gsize size = 0;
        const std::string path = folder + "/" + name;
        struct stat info {};
        // stat() follows symbolic links, so a link to a regular file is taken as well. A file that
        // is too large or can't be read is skipped without an error and later answers 404; if that
        // file is index.html, the check after the loop makes the whole start fail.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<size_t>(info.st_size) > kMaxStaticBytes ||
            !g_file_get_contents(path.c_str(), &data, &size, nullptr)) {
            continue;
        }
        (*files)[name] = std::string(data, size);
        g_free(data);
    }
    closedir(dir);
    if (files->count("index.html") == 0) {
        *error = "the web page's folder " + folder + " holds no index.html";
        return false;
    }
    return true;
}

std::string body_of(SoupServerMessage *message) {
    SoupMessageBody *body = soup_server_message_get_request_body(message);
    const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(soup_message_body_flatten(body),
                                                                  &g_bytes_unref);
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes.get(), &size));
    // An empty body can give a null pointer with size 0, and std::string must not be built from
    // null.
    return std::string(data != nullptr ? data : "", size);
}

bool content_type_is(SoupServerMessage *message, const char *wanted) {
    const char *type = soup_message_headers_get_content_type(
        soup_server_message_get_request_headers(message), nullptr);
    // libsoup returns the type without its parameters, so "application/json; charset=utf-8"
    // matches "application/json". A request without the header matches nothing.
    return type != nullptr && g_ascii_strcasecmp(type, wanted) == 0;
}

// A JSON object body, or the answer that refuses it.
std::optional<ApiAnswer> read_json(SoupServerMessage *message, JsonPtr *out) {
    if (!content_type_is(message, "application/json")) {
        return api_error(400, "bad_content_type", "the body must be application/json");
    }
    const std::string body = body_of(message);
    if (body.size() > kMaxJsonBytes) {
        return api_error(
            413, "too_large",
            "a JSON body may have at most " + std::to_string(kMaxJsonBytes) + " bytes");
    }
    json_error_t parse_error{};
    // A repeated key is an error rather than the last one winning. Without JSON_DECODE_ANY a bare
    // string or number is refused, but an array still parses, so callers must check for the
    // members they need. Without JSON_ALLOW_NUL an escaped zero character is refused too, so
    // json_string_value() shows the whole of a string.
    out->reset(json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, &parse_error));
    if (!*out) {
        return api_error(400, "bad_json",
                         std::string("the body is no JSON: ") + parse_error.text + " (line " +
                             std::to_string(parse_error.line) + ")");
    }
    return std::nullopt;
}

// "12" -> 12 for numbers within 1..max, else -1.
long small_number(const std::string &text, long max) {
    // At most three digits keep the value at 999 or below, so the sum can't overflow. Leading
    // zeros are accepted: "007" gives 7. "0" gives 0, which is a valid stream number, so the
    // overlay route has to refuse 0 itself. With max 99, "100" gives -1.
    if (text.empty() || text.size() > 3) {
        return -1;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= max ? value : -1;
}

// Who sent the request, filled by authenticate(). A session caller must send the CSRF token with
// each change; a Digest caller has no session and therefore no token to compare.
struct Caller {
    std::string user;
    users::Level level;
    const Session *session = nullptr;  // null: HTTP Digest
    std::string session_id;
};

// The handlers and the timer hold a bare pointer to this object, so it must stay at one address
// from start() until the destructor has unhooked them.
class WebService final : public Service {
  public:
    WebService(SoupServer *server, Config config, std::map<std::string, std::string> files)
        : server_(ref_object(server)),
          config_(std::move(config)),
          files_(std::move(files)),
          sessions_(config_.session_seconds * G_USEC_PER_SEC, kMaxSessions),
          overlays_(config_.channel, sizes(config_.streams), config_.picture_folder),
          feed_([this] {
              const JsonPtr list = overlays_.listing();
              const std::unique_ptr<char, decltype(&free)> text(
                  json_dumps(list.get(), JSON_COMPACT), &free);
              return std::string(text ? text.get() : "{}");
          }) {}

    ~WebService() override {
        // The handlers go first, so that no request can reach members that are about to be
        // destroyed.
        soup_server_remove_handler(server_.get(), kApi);
        soup_server_remove_handler(server_.get(), "/");
        // Zero means start() failed before it set the timer, and there is no source to remove.
        if (clock_timer_ != 0) {
            g_source_remove(clock_timer_);
        }
    }

    // Makes all that the handlers use before it adds them. On failure it leaves what was made to
    // the destructor, and attach() drops the object.
    bool start(std::string *error) {
        for (size_t stream = 0; stream < config_.streams.size(); ++stream) {
            std::unique_ptr<LiveView> view =
                LiveView::make(config_.encoder, stream, config_.streams[stream].width,
                               config_.streams[stream].height, config_.streams[stream].fps, error);
            if (!view) {
                return false;
            }
            // Views are added in the order of config_.streams and one failure ends the start, so
            // index i in live_ is the same stream as index i in config_.streams. route() relies on
            // that.
            live_.push_back(std::move(view));
        }
        digest_.reset(soup_auth_domain_digest_new("realm", kRealm, nullptr));
        soup_auth_domain_digest_set_auth_callback(digest_.get(), digest_password, this, nullptr);
        soup_server_add_handler(server_.get(), kApi, serve_api, this, nullptr);
        // libsoup picks the handler with the longest matching path, so "/" gets only what is not
        // under the API's path.
        soup_server_add_handler(server_.get(), "/", serve_page, this, nullptr);
        // 200 ms gives five ticks a second.
        clock_timer_ = g_timeout_add(kClockTickMs, on_clock_tick, this);
        return true;
    }

  private:
    static std::vector<StreamSize> sizes(const std::vector<StreamInfo> &streams) {
        std::vector<StreamSize> out;
        for (const StreamInfo &s : streams) {
            out.push_back({s.width, s.height});
        }
        return out;
    }

    // The name must match exactly, including case. Null is accepted because authenticate() passes
    // on whatever the Digest check returned. The result points into config_.users, which must not
    // change while it is in use.
    const users::User *user(const char *name) const {
        if (name == nullptr || std::strlen(name) > users::kMaxNameBytes) {
            return nullptr;
        }
        for (const users::User &u : config_.users) {
            if (u.name == name) {
                return &u;
            }
        }
        return nullptr;
    }

    static gchar *digest_password(SoupAuthDomain *, SoupServerMessage *, const char *name,
                                  gpointer data) {
        const users::User *found = static_cast<WebService *>(data)->user(name);
        // Digest compares hashes made from name, realm and password, so the realm here must be the
        // one the domain was created with, or every Digest login fails. Null refuses the name.
        return found == nullptr ? nullptr
                                : soup_auth_domain_digest_encode_password(
                                      found->name.c_str(), kRealm, found->password.c_str());
    }

    static gboolean on_clock_tick(gpointer data) {
        static_cast<WebService *>(data)->overlays_.tick();
        return G_SOURCE_CONTINUE;
    }

    static void serve_page(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                           gpointer data) {
        auto *self = static_cast<WebService *>(data);
        secure_headers(message);
        const char *method = soup_server_message_get_method(message);
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
            soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            return;
        }
        std::string name = path;
        if (name == "/") {
            name = "index.html";
        } else if (name.rfind("/static/", 0) == 0) {
            // Drops the 8 characters of "/static/", so "/static/app.js" looks up "app.js". The
            // rest is only a key into files_: a name with a slash, such as "a/b.js", can't match
            // because the keys are plain directory entries. An empty name finds nothing either,
            // since load_static() stores none.
            name = name.substr(8);
        } else {
            name.clear();
        }
        const auto it = self->files_.find(name);
        if (it == self->files_.end()) {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                     "Cache-Control", "no-cache");
        // libsoup keeps the pointer without copying, so the strings in files_ must stay unchanged
        // for as long as a response may still be sending.
        soup_server_message_set_response(message, content_type_of(name), SOUP_MEMORY_STATIC,
                                         it->second.data(), it->second.size());
    }

    // Tries the session cookie first, then HTTP Digest. An unknown or expired session is no
    // refusal by itself: the request may still pass by Digest.
    std::optional<Caller> authenticate(SoupServerMessage *message) {
        std::string id;
        const char *cookies = soup_message_headers_get_list(
            soup_server_message_get_request_headers(message), "Cookie");
        if (cookies != nullptr && std::strlen(cookies) <= 8192) {
            GHashTable *pairs = soup_header_parse_semi_param_list(cookies);
            if (const auto *value =
                    static_cast<const char *>(g_hash_table_lookup(pairs, kCookie))) {
                // Copied because the value belongs to the table, which is freed just below.
                id = value;
            }
            soup_header_free_param_list(pairs);
        }
        if (!id.empty()) {
            if (const Session *session = sessions_.find(id, g_get_monotonic_time())) {
                return Caller{session->user, session->level, session, id};
            }
        }
        std::unique_ptr<char, decltype(&g_free)> name(
            soup_auth_domain_accepts(digest_.get(), message), &g_free);
        if (const users::User *found = user(name.get())) {
            return Caller{found->name, found->level, nullptr, ""};
        }
        return std::nullopt;
    }

    ApiAnswer login(SoupServerMessage *message) {
        JsonPtr request;
        if (std::optional<ApiAnswer> refused = read_json(message, &request)) {
            return std::move(*refused);
        }
        const json_t *name = json_object_get(request.get(), "user");
        const json_t *password = json_object_get(request.get(), "password");
        // json_object_get() gives null for a missing member and for a body that is an array, so
        // both end here. The size check refuses extra members.
        if (!json_is_string(name) || !json_is_string(password) ||
            json_object_size(request.get()) != 2) {
            return api_error(400, "wrong_type",
                             "a login is {\"user\": \"...\", \"password\": \"...\"}");
        }
        const users::User *found = user(json_string_value(name));
        // An unknown user and a wrong password share one answer, so the reply doesn't tell which
        // names exist.
        if (found == nullptr || !same_secret(found->password, json_string_value(password))) {
            syslog(LOG_NOTICE, "web: a login failed");
            return api_error(401, "login_failed", "unknown user or wrong password",
                             "the users are those of the camera's users file");
        }
        const std::string id = sessions_.open(found->name, found->level, g_get_monotonic_time());
        // Looks the new session up again to get its CSRF token. The cookie is set only after this
        // succeeds.
        const Session *session = sessions_.find(id, g_get_monotonic_time());
        if (session == nullptr) {
            return api_error(503, "no_session", "the camera could not make a session");
        }
        const std::string cookie = std::string(kCookie) + "=" + id +
                                   "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                   std::to_string(config_.session_seconds);
        soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                                    cookie.c_str());
        syslog(LOG_INFO, "web: %s logged in", found->name.c_str());
        return ok(200, session_json(found->name, found->level, session->csrf_token));
    }

    // Returns a new reference, which ok() takes over. An empty token becomes JSON null, as for a
    // Digest caller.
    json_t *session_json(const std::string &name, users::Level level, const std::string &csrf) {
        json_t *body = json_object();
        json_object_set_new(body, "user", json_string(name.c_str()));
        json_object_set_new(body, "level",
                            json_string(std::string(users::level_name(level)).c_str()));
        json_object_set_new(body, "csrf_token",
                            csrf.empty() ? json_null() : json_string(csrf.c_str()));
        json_object_set_new(body, "expires_in", json_integer(config_.session_seconds));
        return body;
    }

    static void serve_api(SoupServer *, SoupServerMessage *message, const char *path,
                          GHashTable *query, gpointer data) {
        auto *self = static_cast<WebService *>(data);
        secure_headers(message);
        // The handler's path is a prefix of each path it gets, so "/api/v1/overlays/12" leaves
        // "/overlays/12".
        const std::string route = path + std::strlen(kApi);
        const std::string method = soup_server_message_get_method(message);
        // Login comes before authentication and the token check, because the caller has neither a
        // session nor a token yet.
        if (route == "/session" && method == "POST") {
            answer(message, self->login(message));
            return;
        }
        const std::optional<Caller> caller = self->authenticate(message);
        if (!caller) {
            // The page asks with a header of its own, and gets no challenge
            // that would open the browser's password dialog.
            if (soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                             "X-Zanthe-Page") == nullptr) {
                soup_auth_domain_challenge(self->digest_.get(), message);
            }
            answer(message, api_error(401, "unauthorized", "log in first (or use HTTP Digest)",
                                      "log in with a user of the camera's users file"));
            return;
        }
        const bool change = method != "GET" && method != "HEAD";
        if (change && caller->session != nullptr) {
            const char *token = soup_message_headers_get_one(
                soup_server_message_get_request_headers(message), "X-CSRF-Token");
            if (token == nullptr || !same_secret(caller->session->csrf_token, token)) {
                answer(message, api_error(403, "csrf", "the change carries no valid CSRF token",
                                          "reload the page"));
                return;
            }
        }
        // Handled before the level check, so that a user who may only watch can still log out.
        if (route == "/session") {
            if (method == "DELETE") {
                if (caller->session != nullptr) {
                    // caller->session must not be read after this; the rest of the branch doesn't
                    // use it.
                    self->sessions_.close(caller->session_id);
                }
                // The browser replaces a cookie only if name and path match those set at login,
                // and Max-Age=0 makes it drop the cookie at once.
                soup_message_headers_append(
                    soup_server_message_get_response_headers(message), "Set-Cookie",
                    (std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0")
                        .c_str());
                answer(message, ApiAnswer{204, nullptr});
            } else if (method == "GET") {
                answer(message,
                       ok(200, self->session_json(
                                   caller->user, caller->level,
                                   caller->session != nullptr ? caller->session->csrf_token : "")));
            } else {
                answer(message, not_allowed(message, "GET, POST, DELETE"));
            }
            return;
        }
        // Needs the levels to be declared in rising order of rights.
        if (change && caller->level < users::Level::kOperator) {
            answer(message, api_error(403, "forbidden",
                                      "user " + caller->user + " (" +
                                          std::string(users::level_name(caller->level)) +
                                          ") may watch but not change overlays",
                                      "log in as an Operator or Administrator"));
            return;
        }
        self->route(message, route, method, query);
    }

    static ApiAnswer not_allowed(SoupServerMessage *message, const char *allow) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                     allow);
        return api_error(405, "method_not_allowed", std::string("allowed here: ") + allow);
    }

    void route(SoupServerMessage *message, const std::string &route, const std::string &method,
               GHashTable *query) {
        const bool get = method == "GET" || method == "HEAD";
        if (route == "/overlays") {
            if (get) {
                answer(message, overlays_.list());
            } else if (method == "POST") {
                JsonPtr request;
                std::optional<ApiAnswer> refused = read_json(message, &request);
                // Only one side of the choice is evaluated, so a refused body never reaches
                // create(). The poke that follows is sent in both cases.
                answer(message, refused ? std::move(*refused) : overlays_.create(request.get()));
                feed_.poke();
            } else {
                answer(message, not_allowed(message, "GET, POST"));
            }
        } else if (route.rfind("/overlays/", 0) == 0) {
            // "/overlays/" has 10 characters, so "/overlays/12" gives 12. Text that is no number
            // gives -1 and "0" gives 0; both get the 404 below.
            const long handle = small_number(route.substr(10), OVERLAY_MAX_HANDLES);
            if (handle < 1) {
                answer(message, api_error(404, "OVERLAY_ERR_BAD_HANDLE", "no such overlay",
                                          "handles are 1..100"));
            } else if (get) {
                answer(message, overlays_.get(static_cast<int32_t>(handle)));
            } else if (method == "PATCH") {
                JsonPtr request;
                std::optional<ApiAnswer> refused = read_json(message, &request);
                answer(message,
                       refused ? std::move(*refused)
                               : overlays_.update(static_cast<int32_t>(handle), request.get()));
                feed_.poke();
            } else if (method == "DELETE") {
                answer(message, overlays_.remove(static_cast<int32_t>(handle)));
                feed_.poke();
            } else {
                answer(message, not_allowed(message, "GET, PATCH, DELETE"));
            }
        } else if (route == "/pictures") {
            if (method != "POST") {
                answer(message, not_allowed(message, "POST"));
            } else if (!content_type_is(message, "image/png")) {
                answer(message, api_error(400, "bad_content_type", "a picture is image/png"));
            } else {
                // No poke here: an upload only yields an id for a later create(), and it is that
                // call which changes the listing.
                answer(message, overlays_.upload_picture(body_of(message)));
            }
        } else if (route == "/streams" && get) {
            answer(message, streams());
        } else if (route == "/capabilities" && get) {
            answer(message, overlays_.capabilities());
        } else if (route == "/preview" && get) {
            // libsoup passes a null table when the address has no query; the preview then gets an
            // empty text.
            const char *text = query != nullptr
                                   ? static_cast<const char *>(g_hash_table_lookup(query, "text"))
                                   : nullptr;
            answer(message, overlays_.preview(text != nullptr ? text : ""));
        } else if (route == "/events" && method == "GET") {
            feed_.listen(message);
        } else if (route.rfind("/streams/", 0) == 0 && get) {
            // "/streams/" has 9 characters. For "/streams/0/live" the slash is found at 10, the
            // number is "0" and the rest is "/live". "/streams/0" has no further slash, gets -1
            // and is answered with 404, as is "/streams/0/live/", whose rest matches neither view.
            const size_t slash = route.find('/', 9);
            const long stream =
                slash == std::string::npos ? -1 : small_number(route.substr(9, slash - 9), 99);
            const std::string what = slash == std::string::npos ? "" : route.substr(slash);
            if (stream < 0 || static_cast<size_t>(stream) >= live_.size() ||
                (what != "/live" && what != "/frame.jpg")) {
                answer(message, api_error(404, "not_found", "no such stream or view"));
            } else if (what == "/live") {
                live_[static_cast<size_t>(stream)]->watch(message);
            } else {
                live_[static_cast<size_t>(stream)]->snapshot(message);
            }
        } else {
            answer(message, api_error(404, "not_found", "no such route in the API",
                                      "see the API description (openapi.json)"));
        }
    }

    // The position in the list is the number that the "live" and "frame" paths carry, and route()
    // uses it as the index into live_.
    ApiAnswer streams() const {
        json_t *list = json_array();
        for (size_t i = 0; i < config_.streams.size(); ++i) {
            const StreamInfo &s = config_.streams[i];
            json_t *o = json_object();
            json_object_set_new(o, "stream", json_integer(static_cast<json_int_t>(i)));
            json_object_set_new(o, "width", json_integer(s.width));
            json_object_set_new(o, "height", json_integer(s.height));
            json_object_set_new(o, "fps", json_integer(s.fps));
            json_object_set_new(o, "rtsp_uri", json_string(s.rtsp_uri.c_str()));
            const std::string base = std::string(kApi) + "/streams/" + std::to_string(i);
            json_object_set_new(o, "live", json_string((base + "/live").c_str()));
            json_object_set_new(o, "frame", json_string((base + "/frame.jpg").c_str()));
            json_array_append_new(list, o);
        }
        json_t *body = json_object();
        json_object_set_new(body, "streams", list);
        return ok(200, body);
    }

    // The order of these members matters: they are built from top to bottom and destroyed from
    // bottom to top, and sessions_, overlays_ and feed_ each depend on a member above them.
    ObjectPtr<SoupServer> server_;
    Config config_;
    std::map<std::string, std::string> files_;
    Sessions sessions_;
    OverlayApi overlays_;
    ChangeFeed feed_;
    std::vector<std::unique_ptr<LiveView>> live_;
    ObjectPtr<SoupAuthDomain> digest_;
    guint clock_timer_ = 0;
};

}  // namespace

// Returns null with *error set when something required is absent, the page can't be loaded or a
// live view can't be made. At least one stream is required.
std::unique_ptr<Service> attach(SoupServer *server, Config config, std::string *error) {
    if (server == nullptr || config.encoder == nullptr || config.streams.empty() ||
        config.picture_folder.empty()) {
        *error = "the web page needs a server, the encoder, the streams and a picture folder";
        return nullptr;
    }
    std::map<std::string, std::string> files;
    // Must come before the move below, which takes static_folder away with the rest of the
    // configuration.
    if (!load_static(config.static_folder, &files, error)) {
        return nullptr;
    }
    auto service = std::make_unique<WebService>(server, std::move(config), std::move(files));
    if (!service->start(error)) {
        return nullptr;
    }
    return service;
}

}  // namespace zanthe_camera::web
