// Any bytes as what the web page's API hands the overlays: a JSON body to
// place an overlay with and then to change it with, a picture upload and a
// text to preview.  Nothing crashes or reads past a buffer, every answer
// has a status the API describes and a body unless it is 204, and an
// overlay the API placed is removed again.
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "camsim.h"
#include "overlay_api.hpp"
#include "zanthe.h"

namespace {

namespace web = zanthe_camera::web;

void check(const web::ApiAnswer &answer) {
    static const std::set<unsigned> kStatuses = {200, 201, 204, 400, 403, 404, 409, 413, 422, 503};
    if (kStatuses.count(answer.status) == 0 || (answer.status != 204) != (answer.body != nullptr)) {
        std::abort();
    }
}

struct Camera {
    std::unique_ptr<web::OverlayApi> api;
    Camera() {
        if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0 ||
            overlay_add_stream(1) != 0) {
            std::abort();
        }
        const char *scratch = std::getenv("ZANTHE_TEST_SCRATCH");
        api = std::make_unique<web::OverlayApi>(
            0, std::vector<web::StreamSize>{{1920, 1080}, {640, 360}},
            std::string(scratch != nullptr ? scratch : "/tmp") + "/fuzz-web-pictures");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Camera camera;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    json_error_t error{};
    const web::JsonPtr request(
        json_loadb(bytes.data(), bytes.size(), JSON_REJECT_DUPLICATES, &error));
    if (request) {
        const web::ApiAnswer made = camera.api->create(request.get());
        check(made);
        if (made.status == 201) {
            const json_t *handle = json_object_get(made.body.get(), "handle");
            if (!json_is_integer(handle)) {
                std::abort();
            }
            const auto h = static_cast<int32_t>(json_integer_value(handle));
            check(camera.api->update(h, request.get()));
            check(camera.api->get(h));
            const web::ApiAnswer removed = camera.api->remove(h);
            if (removed.status != 204) {
                std::abort();
            }
        }
        check(camera.api->update(1, request.get()));
    }
    check(camera.api->upload_picture(bytes));
    const std::string text(bytes.substr(0, 600));
    check(camera.api->preview(text.c_str()));
    check(camera.api->list());
    return 0;
}
