// How a program that builds its own pipelines finds the overlay element and
// the simulated camera's blend element when GStreamer has not registered
// them: their plugin files beside the program, installed before built.
#pragma once

#include <string>
#include <vector>

namespace zanthe_gst {

// Whether zantheoverlay and camsimblend can be made, loading the plugin
// files of the first of `places` (each a list of paths relative to `folder`)
// that has them.  False with `error` set: a plugin that does not load, or
// none that has the elements (then `error` ends with `hint`).
bool load_overlay_elements(const std::string &folder,
                           const std::vector<std::vector<std::string>> &places,
                           const std::string &hint, std::string *error);

}  // namespace zanthe_gst
