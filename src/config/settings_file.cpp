// Reading the settings file: a JSON object whose members are named by
// hardware ids, each with an optional "caps" object.
#include <errno.h>
#include <jansson.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "config/settings.hpp"
#include "zanthe.h"

namespace {

struct JsonDeleter {
    void operator()(json_t *document) const { json_decref(document); }
};
using JsonDocument = std::unique_ptr<json_t, JsonDeleter>;

// The field takes the low 32 bits of the number's integer value (a real
// number reads as 0).
void read_number(json_t *caps, const char *key, int32_t *field) {
    json_t *value = json_object_get(caps, key);
    // A missing key gives null, which fails this test, so the field keeps its earlier value. A
    // value of 4294967297 is stored as 1.
    if (json_is_number(value)) {
        *field = static_cast<int32_t>(static_cast<uint32_t>(json_integer_value(value)));
    }
}

// Font limits are only taken when they are positive 32-bit numbers: a zero
// or negative limit (or one that wraps to it) would refuse every text.
void read_font_limit(json_t *caps, const char *key, int32_t *field) {
    json_t *value = json_object_get(caps, key);
    if (!json_is_number(value)) {
        return;
    }
    // The range is tested at full width, before narrowing: 4294967312 would wrap to 16 but is
    // refused here. A real number such as 24.5 reads as 0 and is refused too.
    const json_int_t number = json_integer_value(value);
    if (number > 0 && number <= INT32_MAX) {
        *field = static_cast<int32_t>(number);
    }
}

void read_flag(json_t *caps, const char *key, bool *field) {
    json_t *value = json_object_get(caps, key);
    if (json_is_boolean(value)) {
        *field = json_is_true(value);
    }
}

// Each integer other than 0 replaces its place; places past the file's array
// keep their values, and elements past the record's 12 places are ignored.
void read_formats(json_t *caps, overlay_caps *settings) {
    json_t *array = json_object_get(caps, "available_formats");
    if (!json_is_array(array)) {
        return;
    }
    const size_t count = json_array_size(array);
    // With [5, 0, "x", 9], place 0 becomes 5, places 1 and 2 keep their values and place 3 becomes
    // 9.
    for (size_t i = 0; i < count && i < static_cast<size_t>(zanthe::kAvailableFormats); ++i) {
        json_t *element = json_array_get(array, i);
        if (!json_is_integer(element)) {
            continue;
        }
        const int32_t format =
            static_cast<int32_t>(static_cast<uint32_t>(json_integer_value(element)));
        if (format != 0) {
            settings->available_formats[i] = format;
        }
    }
}

}  // namespace

extern "C" {

// On success the caller owns one reference to the document and must release it. Once both
// arguments have passed the null check, a failure leaves *document null.
bool _load_json_file(const char *path, json_t **document) {
    if (path == nullptr || document == nullptr) {
        return false;
    }
    *document = nullptr;
    json_error_t error{};
    JsonDocument root(json_load_file(path, 0, &error));
    if (!root) {
        ZLOG_ERR(
            "Failed to parse config file: Could not allocate the root JSON object: "
            "'%s\n",
            error.text);
        return false;
    }
    // With flags of 0 the parser accepts an array at the root as well as an object, but the lookup
    // by hardware id needs an object.
    if (!json_is_object(root.get())) {
        ZLOG_ERR("Failed to parse config file: Invalid JSON data\n");
        return false;
    }
    *document = root.release();
    return true;
}

// Returns true once a "caps" object is found, even if it held nothing usable. Members that are
// absent or of the wrong type leave the value already in settings, so the caller fills in defaults
// beforehand.
bool _read_caps_object(json_t *value, overlay_caps *settings) {
    if (settings == nullptr) {
        return false;
    }
    json_t *caps = json_object_get(value, "caps");
    if (!json_is_object(caps)) {
        return false;
    }
    read_number(caps, "num_of_available_slots", &settings->num_of_available_slots);
    read_number(caps, "slots_used_per_overlay", &settings->slots_used_per_overlay);
    read_number(caps, "slots_used_per_text", &settings->slots_used_per_text);
    read_number(caps, "slots_used_per_image", &settings->slots_used_per_image);
    read_number(caps, "max_text_length", &settings->max_text_length);
    read_number(caps, "max_image_width", &settings->max_image_width);
    read_number(caps, "max_image_height", &settings->max_image_height);
    read_number(caps, "max_image_size", &settings->max_image_size);
    read_font_limit(caps, "max_font_size", &settings->max_font_size);
    read_font_limit(caps, "min_font_size", &settings->min_font_size);
    read_flag(caps, "pixelate_supported", &settings->pixelate_supported);
    read_flag(caps, "scrolling_text_supported", &settings->scrolling_text_supported);
    read_formats(caps, settings);
    return true;
}

}  // extern "C"

namespace zanthe {

bool settings_file_readable(const char *path) {
    if (path == nullptr) {
        return false;
    }
    struct stat status {};
    if (stat(path, &status) == 0) {
        return status.st_size != 0;
    }
    if (errno != ENOENT) {
        ZLOG_WARN("Failed to stat config file: %s\n\n", strerror(errno));
    }
    return false;
}

bool read_settings_file(const char *path, overlay_caps *settings, const char *hwid) {
    if (hwid == nullptr) {
        ZLOG_ERR("No hwid found\n");
        return false;
    }
    if (settings == nullptr) {
        return false;
    }
    json_t *loaded = nullptr;
    if (!_load_json_file(path, &loaded)) {
        ZLOG_ERR("Failed to parse config file: Invalid json-file\n");
        return false;
    }
    JsonDocument root(loaded);

    // The family prefix: the id up to its first '.', at most 4 characters.
    const std::string prefix(hwid, strnlen(hwid, 4));
    const std::string family = prefix.substr(0, prefix.find('.'));

    bool prefix_result = false;
    const char *key = nullptr;
    json_t *value = nullptr;
    json_object_foreach(root.get(), key, value) {
        if (std::strcmp(key, hwid) == 0) {
            return _read_caps_object(value, settings);
        }
        if (family == key) {
            prefix_result = _read_caps_object(value, settings);
        }
    }
    if (prefix_result) {
        return true;
    }
    void *first = json_object_iter(root.get());
    if (first == nullptr) {
        return false;
    }
    return _read_caps_object(json_object_iter_value(first), settings);
}

}  // namespace zanthe

// The exported names; the library itself calls the bodies above.
extern "C" {

bool is_file_parsable(const char *path) {
    return zanthe::settings_file_readable(path);
}

bool parse_json(const char *path, overlay_caps *settings, const char *hwid) {
    return zanthe::read_settings_file(path, settings, hwid);
}

}  // extern "C"
