// The per-camera settings file.
#pragma once

namespace zanthe {

inline constexpr const char *kSettingsPath = "/usr/share/veyrad/settings.json";

// Places of available_formats that a settings file can set.
inline constexpr int kAvailableFormats = 12;

}  // namespace zanthe
