// Any bytes as a SOAP request to the ONVIF service, as an anonymous client
// (stopped at authentication unless the bytes carry a valid token) and as an
// HTTP Digest operator (every operation, OSDs made, changed and deleted on
// the registry): the handler never crashes, never reads past a buffer and
// always answers with a status and, but for a failure to write, a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "camsim.h"
#include "handler.hpp"
#include "osd_store.hpp"
#include "zanthe.h"

namespace {

namespace ov = zanthe_camera::onvif;

struct Camera {
    ov::Config config;
    std::unique_ptr<ov::OsdStore> store;
    std::unique_ptr<ov::Handler> handler;
    int runs = 0;

    Camera() {
        if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0 ||
            overlay_add_stream(1) != 0) {
            std::abort();
        }
        const char *scratch = std::getenv("ZANTHE_TEST_SCRATCH");
        const std::string folder = scratch != nullptr ? scratch : "/tmp";
        config.streams = {{0, 1920, 1080, 30, "rtsp://127.0.0.1:8554/stream0",
                           "http://127.0.0.1:8080/snapshot/stream0.jpg"},
                          {1, 640, 360, 30, "rtsp://127.0.0.1:8554/stream1",
                           "http://127.0.0.1:8080/snapshot/stream1.jpg"}};
        config.users = [](std::string_view name) -> std::optional<zanthe_camera::Credentials> {
            if (name == "operator") {
                return zanthe_camera::Credentials{"operator-pw",
                                                  zanthe_camera::UserLevel::kOperator};
            }
            return std::nullopt;
        };
        config.state_file = folder + "/fuzz-onvif-osds.json";
        config.image_folder = folder;
        config.device_service_uri = "http://127.0.0.1:8080/onvif/device_service";
        config.media_service_uri = "http://127.0.0.1:8080/onvif/media_service";
        restart();
    }

    // A fresh store now and then, so that OSDs do not fill the streams for good.
    void restart() {
        handler.reset();
        store.reset();
        std::remove(config.state_file.c_str());
        ov::StoreConfig s;
        s.stream_sizes = {{0, {1920, 1080}}, {1, {640, 360}}};
        s.state_file = config.state_file;
        s.image_folder = config.image_folder;
        store = std::make_unique<ov::OsdStore>(s);
        std::string why;
        if (!store->restore(&why)) {
            std::abort();
        }
        handler = std::make_unique<ov::Handler>(config, *store,
                                                [] { return int64_t{1799107200} * 1000000; });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Camera camera;
    const std::string_view request(reinterpret_cast<const char *>(data), size);
    const ov::Answer anonymous = camera.handler->handle(request, std::nullopt);
    const ov::Answer as_operator = camera.handler->handle(
        request, ov::Authenticated{"operator", zanthe_camera::UserLevel::kOperator});
    for (const ov::Answer *answer : {&anonymous, &as_operator}) {
        if (answer->status < 200 || answer->status > 599 || answer->body.empty()) {
            std::abort();
        }
    }
    if (++camera.runs % 64 == 0) {
        camera.restart();
    }
    return 0;
}
