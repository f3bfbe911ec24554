// One answer of the JSON API: its status and body.  Errors carry a word
// (the library's result name where the library refused), a message and what
// to do about it.
#pragma once

#include <jansson.h>

#include <memory>
#include <string>

namespace zanthe_camera::web {

struct JsonUnref {
    void operator()(json_t *value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonUnref>;

struct ApiAnswer {
    unsigned status = 200;
    JsonPtr body;  // null: no body (204)
};

ApiAnswer ok(unsigned status, json_t *body);
ApiAnswer api_error(unsigned status, const std::string &word, const std::string &message,
                    const std::string &hint = "");
// The library refused with `code` while doing `what`.
ApiAnswer library_error(int code, const std::string &what);
// "OVERLAY_ERR_NO_ROOM" for -9, ...
const char *result_word(int code);

}  // namespace zanthe_camera::web
