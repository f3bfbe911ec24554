// ONVIF's date and time formats as the text modifiers of the library, and
// ONVIF colours as the nearest colour index texts are drawn with.
#pragma once

#include <cstdint>
#include <string>

#include "osd_fields.hpp"

namespace zanthe_camera::onvif {

enum class FormatKind { kDate, kTime };

// "yyyy/MM/dd" -> "%Y/%m/%d", "HH:mm:ss" -> "%H:%M:%S".  False for a letter
// that is no field of `kind` (then `out` is left alone; it may be null).
bool format_to_modifiers(const std::string &format, FormatKind kind, std::string *out);

// A plain text as a template that the library draws as written.
std::string plain_template(const std::string &text);

// The whole template of a text OSD.
std::string text_template(const OsdSpec &spec);

// Colour indexes of texts (0 black, 1 white, 2 red, 3 clear, 4 half-clear
// black, 5 dark grey).  `fallback` when the colour was not given.
uint32_t nearest_color_index(const OsdColor &color, uint32_t fallback);
// An index as an RGB colour, for texts other clients placed.
OsdColor color_of_index(uint32_t index);

}  // namespace zanthe_camera::onvif
