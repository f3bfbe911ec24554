#include "json_out.hpp"

#include <cstdio>
#include <cstdlib>

#include "shown_text.hpp"

namespace zanthectl::json {

json_t *string(const std::string &bytes) {
    const std::string text = valid_utf8(bytes);
    return json_stringn(text.data(), text.size());
}

json_t *number(float value) {
    // Through the shortest decimal form, so 0.05f reads "0.05", not the
    // double nearest to the float.
    return json_real(std::strtod(shortest(value).c_str(), nullptr));
}

json_t *integer(int64_t value) {
    return json_integer(static_cast<json_int_t>(value));
}

json_t *unsigned64(uint64_t value) {
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
        return json_integer(static_cast<json_int_t>(value));
    }
    return json_string(std::to_string(value).c_str());
}

json_t *boolean(bool value) {
    return json_boolean(value);
}

bool print(const Value &document) {
    // Nine significant digits give back every float written by number().
    char *text =
        json_dumps(document.get(), JSON_INDENT(2) | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(9));
    if (text == nullptr) {
        return false;
    }
    const bool written = std::fputs(text, stdout) >= 0 && std::fputc('\n', stdout) != EOF;
    std::free(text);
    return written;
}

}  // namespace zanthectl::json
