/*
 * Builds SOAP requests, hands them to a handler running in the same process and wraps what comes
 * back in a parsed document that tests query by XPath. SetUp prepares the overlay registry and two
 * paths, then config() and start() build the store and, on top of it, the handler. A request goes
 * from as() or anonymous() through envelope() to raw(), which is where Reply parses the answer.
 * The handler is made from the store, so the store is built first and dropped last.
 */
#include "onvif_fixture.hpp"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "camsim.h"
#include "username_token.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace onvif_test {

std::string envelope(const std::string &body, const std::string &header) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// An empty token leaves the attribute out, as a create request needs. The position and text_string
// arguments are markup fragments pasted in unescaped, so callers supply complete child elements.
std::string text_osd(const std::string &token, const std::string &config,
                     const std::string &text_string, const std::string &position) {
    return "<trt:OSD" + (token.empty() ? std::string() : " token=\"" + token + "\"") + ">" +
           "<tt:VideoSourceConfigurationToken>" + config +
           "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type>" + "<tt:Position>" +
           position + "</tt:Position>" + "<tt:TextString>" + text_string +
           "</tt:TextString></trt:OSD>";
}

Reply::Reply(const ov::Answer &answer)
    : status(answer.status), challenge(answer.challenge), body(answer.body) {
    doc_ = xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr,
                         XML_PARSE_NONET);
    // A failed parse marks the test as failed but does not stop it; doc_ stays null, and at() and
    // count() then give "" and 0.
    EXPECT_NE(doc_, nullptr) << "the answer is not XML: " << body;
}

Reply::~Reply() {
    if (doc_ != nullptr) {
        xmlFreeDoc(static_cast<xmlDoc *>(doc_));
    }
}

// Taking doc_ with exchange leaves null in the source, so the two destructors do not free the same
// document.
Reply::Reply(Reply &&other) noexcept
    : status(other.status),
      challenge(other.challenge),
      body(std::move(other.body)),
      doc_(std::exchange(other.doc_, nullptr)) {}

Reply &Reply::operator=(Reply &&other) noexcept {
    if (this != &other) {
        if (doc_ != nullptr) {
            xmlFreeDoc(static_cast<xmlDoc *>(doc_));
        }
        status = other.status;
        challenge = other.challenge;
        body = std::move(other.body);
        doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
}

namespace {

struct Found {
    xmlXPathContextPtr context = nullptr;
    xmlXPathObjectPtr result = nullptr;
    ~Found() {
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
    }
};

// Registers its own prefixes, so expressions work whatever prefixes the answer uses. With a null
// document both pointers in found stay null.
void find(void *doc, const std::string &xpath, Found *found) {
    if (doc == nullptr) {
        return;
    }
    found->context = xmlXPathNewContext(static_cast<xmlDoc *>(doc));
    const std::pair<const char *, const char *> prefixes[] = {
        {"env", "http://www.w3.org/2003/05/soap-envelope"},
        {"tt", "http://www.onvif.org/ver10/schema"},
        {"tds", "http://www.onvif.org/ver10/device/wsdl"},
        {"trt", "http://www.onvif.org/ver10/media/wsdl"}};
    for (const auto &[prefix, uri] : prefixes) {
        xmlXPathRegisterNs(found->context, reinterpret_cast<const xmlChar *>(prefix),
                           reinterpret_cast<const xmlChar *>(uri));
    }
    found->result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(xpath.c_str()), found->context);
}

}  // namespace

std::string Reply::at(const std::string &xpath) const {
    Found found;
    find(doc_, xpath, &found);
    // An expression that yields a number or a string, such as count(...), has no node set, so it
    // ends here with "" as well.
    if (found.result == nullptr || found.result->nodesetval == nullptr ||
        found.result->nodesetval->nodeNr == 0) {
        return "";
    }
    xmlChar *text = xmlNodeGetContent(found.result->nodesetval->nodeTab[0]);
    std::string value = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return value;
}

int Reply::count(const std::string &xpath) const {
    Found found;
    find(doc_, xpath, &found);
    return found.result != nullptr && found.result->nodesetval != nullptr
               ? found.result->nodesetval->nodeNr
               : 0;
}

// Subcodes nest inside one another, so their count is the depth. With two of them the path becomes
// env:Code/env:Subcode/env:Subcode/env:Value; with none it is the Value of env:Code itself.
std::string Reply::fault_subcode() const {
    const int depth = count("//env:Subcode");
    std::string path = "/env:Envelope/env:Body/env:Fault/env:Code";
    for (int i = 0; i < depth; ++i) {
        path += "/env:Subcode";
    }
    return at(path + "/env:Value");
}

void OnvifTest::SetUp() {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_init(nullptr), 0);
    ASSERT_EQ(overlay_add_stream(0), 0);
    ASSERT_EQ(overlay_add_stream(1), 0);
    state_file = zt::scratch_dir() + "/onvif-osds.json";
    image_folder = zt::scratch_dir() + "/pictures";
    mkdir(image_folder.c_str(), 0700);
    // config() copies state_file and image_folder, so both must be set before this call.
    config_ = config();
    ASSERT_TRUE(start());
}

void OnvifTest::TearDown() {
    // The handler and the store go before the registry they were started on is shut down.
    stop();
    overlay_deinit();
}

ov::Config OnvifTest::config() {
    ov::Config c;
    c.channel = 0;
    c.streams = {{0, 1920, 1080, 30, "rtsp://127.0.0.1:8554/stream0",
                  "http://127.0.0.1:8080/snapshot/stream0.jpg"},
                 {1, 640, 360, 30, "rtsp://127.0.0.1:8554/stream1",
                  "http://127.0.0.1:8080/snapshot/stream1.jpg"}};
    // The passwords follow the pattern "<name>-pw" that as() relies on. A name not listed gives
    // nullopt.
    c.users = [](std::string_view name) -> std::optional<zanthe_camera::Credentials> {
        using zanthe_camera::UserLevel;
        if (name == "admin") {
            return zanthe_camera::Credentials{"admin-pw", UserLevel::kAdministrator};
        }
        if (name == "operator") {
            return zanthe_camera::Credentials{"operator-pw", UserLevel::kOperator};
        }
        if (name == "viewer") {
            return zanthe_camera::Credentials{"viewer-pw", UserLevel::kUser};
        }
        return std::nullopt;
    };
    c.state_file = state_file;
    c.image_folder = image_folder;
    c.device_service_uri = "http://127.0.0.1:8080/onvif/device_service";
    c.media_service_uri = "http://127.0.0.1:8080/onvif/media_service";
    return c;
}

bool OnvifTest::start(std::string *why) {
    handler.reset();
    store.reset();
    ov::StoreConfig s;
    s.channel = config_.channel;
    for (const auto &stream : config_.streams) {
        s.stream_sizes.push_back({stream.stream, {stream.width, stream.height}});
    }
    s.state_file = config_.state_file;
    s.image_folder = config_.image_folder;
    store = std::make_unique<ov::OsdStore>(s);
    std::string ignored;
    // After a failed restore both pointers are null, so a test must not send requests until a
    // later start() succeeds.
    if (!store->restore(why != nullptr ? why : &ignored)) {
        store.reset();
        return false;
    }
    handler = std::make_unique<ov::Handler>(config_, *store, [] { return kNowUs; });
    return true;
}

void OnvifTest::stop() {
    handler.reset();
    store.reset();
}

Reply OnvifTest::as(const std::string &user, const std::string &body) {
    // The serial makes each nonce new ("nonce-1-0123456789", then "nonce-2-..."), since a repeated
    // one is refused. The Created time equals the handler's fixed clock.
    const std::string nonce = "nonce-" + std::to_string(++nonce_serial) + "-0123456789";
    return raw(
        envelope(body, zt::username_token(user, user + "-pw", nonce, "2027-01-05T00:00:00.000Z")));
}

Reply OnvifTest::anonymous(const std::string &body) {
    return raw(envelope(body));
}

Reply OnvifTest::raw(const std::string &request) {
    // The nullopt says that HTTP Digest has established no user, so only the envelope's header can
    // name one.
    return Reply(handler->handle(request, std::nullopt));
}

}  // namespace onvif_test
