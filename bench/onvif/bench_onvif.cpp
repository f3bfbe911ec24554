// Round trips per second at 16 concurrent clients, each on its own
// keep-alive connection to 127.0.0.1: GetOSDs with a WS-Security digest (two
// overlays listed) and GetSystemDateAndTime, against a plain text answer of
// the same server (same connection handling, no SOAP).  The ratio of the
// SOAP rates to the plain one is the figure.
#include <arpa/inet.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "camsim.h"
#include "service.hpp"
#include "username_token.hpp"
#include "zanthe.h"

namespace {

namespace ov = zanthe_camera::onvif;

// Each benchmark thread opens one Connection to a server shared by the whole process and times
// blocking post() calls on it, one request in flight per connection. The first call to server()
// starts that server on a thread of its own, which sets up the simulated camera, attaches the
// ONVIF service and reports its port before any client connects. All three benchmarks share the
// same client code, so their rates differ by what the server does for a path and, for GetOSDs, by
// the digest the client works out.
const char kPlainAnswer[] = "ok\n";

// The server on its own thread, which alone runs the default main context.
class Server {
  public:
    Server() {
        // This local is captured by reference, so the constructor must not return before run() has
        // stored true. The store also publishes port_ and loop_, which are plain fields written by
        // the other thread.
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, &ready] { run(ready); });
        while (!ready.load()) {
            std::this_thread::yield();
        }
    }
    ~Server() {
        if (loop_ != nullptr) {
            g_main_loop_quit(loop_);
        }
        thread_.join();
    }
    int port() const { return port_; }

  private:
    void run(std::atomic<bool> &ready) {
        // Nothing here can report an error to the constructor, which would spin forever if ready
        // stayed false, so a failed step aborts the process.
        if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0 ||
            overlay_add_stream(1) != 0) {
            std::abort();
        }
        // Two overlays for GetOSDs to list.
        for (const char *text : {"Gate 4", "%H:%M:%S"}) {
            overlay_text_desc desc{};
            std::strcpy(desc.text, text);
            desc.font_size = 32;
            if (overlay_text_create(&desc, 0, 0, 0) <= 0) {
                std::abort();
            }
        }
        SoupServer *server = soup_server_new("server-header", "bench", nullptr);
        GError *error = nullptr;
        // Port 0 lets the system pick a free port, so the real one has to be read back from the
        // server's URIs below.
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::abort();
        }
        GSList *uris = soup_server_get_uris(server);
        port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        soup_server_add_handler(
            server, "/plain",
            [](SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer) {
                soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                // SOUP_MEMORY_STATIC hands over the bytes without a copy, so the array must
                // outlive every response. The size leaves out the terminating NUL: 3 bytes for
                // "ok\n".
                soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC,
                                                 kPlainAnswer, sizeof kPlainAnswer - 1);
            },
            nullptr, nullptr);
        const char *scratch = std::getenv("ZANTHE_TEST_SCRATCH");
        ov::Config config;
        config.streams = {{0, 1920, 1080, 30, "rtsp://127.0.0.1:8554/stream0",
                           "http://127.0.0.1:8080/snapshot/stream0.jpg"},
                          {1, 640, 360, 30, "rtsp://127.0.0.1:8554/stream1",
                           "http://127.0.0.1:8080/snapshot/stream1.jpg"}};
        // The name and password must match those security() signs with; any other name gets no
        // credentials.
        config.users = [](std::string_view name) -> std::optional<zanthe_camera::Credentials> {
            if (name == "viewer") {
                return zanthe_camera::Credentials{"viewer-pw", zanthe_camera::UserLevel::kUser};
            }
            return std::nullopt;
        };
        config.state_file = std::string(scratch != nullptr ? scratch : "/tmp") + "/bench-osds.json";
        // Removes the file an earlier run may have left, so that each run starts without it.
        std::remove(config.state_file.c_str());
        config.device_service_uri = "http://127.0.0.1/onvif/device_service";
        config.media_service_uri = "http://127.0.0.1/onvif/media_service";
        std::string why;
        std::unique_ptr<ov::Service> service = ov::attach(server, config, &why);
        if (!service) {
            std::abort();
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
        // From here the constructor may return and destroy the flag, so ready must not be touched
        // again.
        ready.store(true);
        g_main_loop_run(loop_);
        // Reset by hand because the unique_ptr would otherwise destroy the service at the end of
        // run(), after the server it was attached to had been released.
        service.reset();
        g_main_loop_unref(loop_);
        g_object_unref(server);
        overlay_deinit();
    }

    std::thread thread_;
    GMainLoop *loop_ = nullptr;
    int port_ = 0;
};

Server &server() {
    // Initialisation of a local static runs once even when 16 threads arrive together: one builds
    // the server and the others wait for it.
    static Server instance;
    return instance;
}

// One keep-alive connection; false on any failure (then the benchmark stops).
class Connection {
  public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A stalled answer makes recv fail after 5 seconds, so post() returns false instead of
        // hanging the benchmark.
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int one = 1;
        // Without this, Nagle's algorithm could hold back a small segment until earlier data is
        // acknowledged, adding delay to the round trip.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // POSTs `body` to `path`; true on a 200 answer read whole.
    bool post(const std::string &path, const std::string &body) {
        const std::string request = "POST " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // A partial send counts as a failure, with no retry. MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a SIGPIPE that would end the process.
        if (!ok_ || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size())) {
            return false;
        }
        buffer_.clear();
        size_t header_end = std::string::npos;
        // The header may arrive in several pieces, so the search is repeated over the whole buffer
        // after each read.
        while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) {
                return false;
            }
        }
        // The match is case-sensitive and must lie within the header; an answer without this
        // field, such as a chunked one, is a failure.
        const size_t length_at = buffer_.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > header_end) {
            return false;
        }
        // 16 is the length of "Content-Length: ", so parsing starts at the first digit.
        const size_t length = std::strtoul(buffer_.c_str() + length_at + 16, nullptr, 10);
        // The 4 covers the blank line's "\r\n\r\n". With a header ending at 120 and a length of 3,
        // it reads until 127 bytes are held, leaving none of this answer for the next request.
        while (buffer_.size() < header_end + 4 + length) {
            if (!receive()) {
                return false;
            }
        }
        return buffer_.compare(0, 12, "HTTP/1.1 200") == 0;
    }

  private:
    bool receive() {
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection; a negative value is an error or the timeout.
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

std::string envelope(const std::string &header, const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// A UsernameToken with a new nonce and the current time, as clients send it.
std::string security(uint64_t serial) {
    // The unique_ptrs release the GLib objects on return. The time is cut to whole seconds, so
    // requests within one second share it and only the serial tells their tokens apart.
    const std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_utc(),
                                                                       &g_date_time_unref);
    const std::unique_ptr<gchar, decltype(&g_free)> created(
        g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%SZ"), &g_free);
    return zt::username_token("viewer", "viewer-pw", "bench-" + std::to_string(serial),
                              created.get());
}

// Shared by all client threads and not reset between runs, because the one server lives as long as
// the process; two requests thus get different nonces.
std::atomic<uint64_t> nonce_serial{0};

void BM_PlainHttp(benchmark::State &state) {
    // Connecting, and starting the server on first use, happens before the loop and so stays out
    // of the measured time.
    Connection connection(server().port());
    for (auto _ : state) {
        if (!connection.post("/plain", "")) {
            state.SkipWithError("plain request failed");
            break;
        }
    }
    // Each thread reports its own count and the library adds them up, giving the rate of all 16
    // clients together.
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is needed because a client mostly sleeps in recv, which its CPU time would not
// show.
BENCHMARK(BM_PlainHttp)->Threads(16)->UseRealTime();

void BM_SoapGetSystemDateAndTime(benchmark::State &state) {
    Connection connection(server().port());
    // Built once outside the loop, since this request carries no token and can be repeated
    // unchanged.
    const std::string body =
        envelope("", "<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>");
    for (auto _ : state) {
        if (!connection.post("/onvif/device_service", body)) {
            state.SkipWithError("GetSystemDateAndTime failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapGetSystemDateAndTime)->Threads(16)->UseRealTime();

void BM_SoapGetOsdsWithDigest(benchmark::State &state) {
    Connection connection(server().port());
    for (auto _ : state) {
        // The client's own digest is part of a client's round trip.
        const std::string body = envelope(
            security(++nonce_serial), "<GetOSDs xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/>");
        if (!connection.post("/onvif/media_service", body)) {
            state.SkipWithError("GetOSDs failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapGetOsdsWithDigest)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
