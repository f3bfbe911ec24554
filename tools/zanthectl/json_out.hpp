// JSON documents of the reading commands, built with jansson.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zanthectl::json {

struct Release {
    void operator()(json_t *value) const { json_decref(value); }
};
using Value = std::unique_ptr<json_t, Release>;

// Each returns a new reference for json_object_set_new / json_array_append_new.
json_t *string(const std::string &bytes);  // any bytes: invalid UTF-8 becomes U+FFFD
json_t *number(float value);               // as its shortest decimal form
json_t *integer(int64_t value);
json_t *unsigned64(uint64_t value);  // beyond the signed range: a decimal string
json_t *boolean(bool value);

// Writes the document, indented, with a final newline; false when it cannot.
bool print(const Value &document);

}  // namespace zanthectl::json
