// The per-camera settings file.
#pragma once

#include "zanthe.h"

namespace zanthe {

inline constexpr const char *kSettingsPath = "/usr/share/veyrad/settings.json";

// Places of available_formats that a settings file can set.
inline constexpr int kAvailableFormats = 12;

// The bodies of the exported is_file_parsable and parse_json.  The library
// calls these, not the exported names, so a client function of the same
// generic name cannot stand in for its settings reader.
bool settings_file_readable(const char *path);
bool read_settings_file(const char *path, overlay_caps *settings, const char *hwid);

}  // namespace zanthe
