// The capability record: built-in defaults, with the font limits taken from
// the per-camera settings file chosen by the hardware id.
#include "common/allocation.hpp"
#include "config/settings.hpp"
#include "stowbank.h"
#include "zanthe.h"

namespace {

overlay_caps load_settings() {
    overlay_caps record{};
    zanthe::Allocation<char> hwid(stowbank_get_single("HWID", nullptr));
    o_get_overlay_default_caps(&record);
    if (zanthe::settings_file_readable(zanthe::kSettingsPath)) {
        zanthe::read_settings_file(zanthe::kSettingsPath, &record, hwid.get());
    }
    return record;
}

// Loaded once per process, by the first thread that asks (the others wait
// for it), and read-only afterwards: a one-time initialisation, not a lock.
const overlay_caps &settings_record() {
    static const overlay_caps record = load_settings();
    return record;
}

}  // namespace

extern "C" {

overlay_caps *o_get_overlay_default_caps(overlay_caps *caps) {
    if (caps == nullptr) {
        return nullptr;
    }
    *caps = overlay_caps{};
    caps->num_of_available_slots = 8;
    caps->slots_used_per_overlay = 1;
    caps->slots_used_per_text = 1;
    caps->slots_used_per_image = 1;
    caps->max_text_length = 512;
    caps->max_font_size = 200;
    caps->min_font_size = 16;
    caps->max_image_width = 1920;
    caps->max_image_height = 1080;
    caps->max_image_size = 1920 * 1080;
    caps->pixelate_supported = false;
    caps->scrolling_text_supported = true;
    const int32_t formats[12] = {0, 2, 3, 5, 6, 7, 8, 13, -1, -1, -1, -1};
    for (int i = 0; i < 12; ++i) {
        caps->available_formats[i] = formats[i];
    }
    return caps;
}

void overlay_config_get_parsed_caps(overlay_caps *caps) {
    const overlay_caps &settings = settings_record();
    if (caps == nullptr) {
        return;
    }
    caps->max_font_size = settings.max_font_size;
    caps->min_font_size = settings.min_font_size;
}

void oc_get_overlay_caps(overlay_caps *caps) {
    if (caps == nullptr) {
        return;
    }
    // The order matters: filling in the defaults second would overwrite the file's font limits
    // with 200 and 16.
    o_get_overlay_default_caps(caps);
    overlay_config_get_parsed_caps(caps);
}

}  // extern "C"
