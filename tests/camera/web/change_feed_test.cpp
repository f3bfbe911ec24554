// The change feed on a loopback server of its own: every listener hears of
// every change of the list, also when another listener joins in between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "change_feed.hpp"

namespace {

namespace web = zanthe_camera::web;

// A raw client of the feed: what the server sent so far.
class Listener {
  public:
    // The server shares this thread and runs only inside hears(), yet the blocking connect
    // succeeds: the kernel completes a loopback handshake as soon as the port listens.
    explicit Listener(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // A short or failed send leaves `connected_` false, and hears() then returns at once.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test program.
        connected_ = connected_ && send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(request.size());
    }
    ~Listener() { close(fd_); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Runs the main context until the text holds `wanted`, for at most 2 s.
    bool hears(const std::string &wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (connected_ && text_.find(wanted) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // One non-blocking turn of the default main context lets the server accept, answer and
            // run its timers; without it nothing would ever arrive on the socket.
            g_main_context_iteration(nullptr, FALSE);
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                text_.append(buffer, static_cast<size_t>(got));
            } else if (got < 0) {
                g_usleep(1000);
            }
        }
        // The text is never cleared, so a string received earlier counts too. Callers wait for
        // text that only the expected change can bring.
        return text_.find(wanted) != std::string::npos;
    }
    const std::string &text() const { return text_; }

  private:
    int fd_;
    bool connected_ = false;
    std::string text_;
};

TEST(WebChangeFeed, ListenerHearsTheChangeAnotherListenerJoinedOn) {
    std::unique_ptr<SoupServer, decltype(&g_object_unref)> server(
        static_cast<SoupServer *>(g_object_new(SOUP_TYPE_SERVER, nullptr)), &g_object_unref);
    std::string list = R"({"overlays":[1]})";
    // The callback reads `list` by reference, so assigning to the string is the whole change;
    // nothing tells the feed about it.
    auto feed = std::make_unique<web::ChangeFeed>([&list] { return list; });
    soup_server_add_handler(
        server.get(), "/events",
        [](SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer feed) {
            static_cast<web::ChangeFeed *>(feed)->listen(message);
        },
        feed.get(), nullptr);
    GError *error = nullptr;
    // Port 0 lets the kernel pick a free port, which is read back from the server's URIs below.
    ASSERT_TRUE(soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
        << (error != nullptr ? error->message : "");
    GSList *uris = soup_server_get_uris(server.get());
    ASSERT_NE(uris, nullptr);
    const auto port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri *>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    Listener first(port);
    ASSERT_TRUE(first.hears("data: {\"overlays\":[1]}\n\n")) << first.text();
    list = R"({"overlays":[2]})";
    // The second joins before the feed's next look at the list.
    Listener second(port);
    ASSERT_TRUE(second.hears("retry: 1000\nevent: overlays\ndata: {\"overlays\":[2]}\n\n"))
        << second.text();
    // Sending the new list to the second listener must not make the feed regard it as already told
    // to the first.
    EXPECT_TRUE(first.hears("event: overlays\ndata: {\"overlays\":[2]}\n\n")) << first.text();
    // The handler holds a raw pointer to the feed, so the main context must not run again after
    // this.
    feed.reset();
}

}  // namespace
