// The words of a pipeline's error message, for programs that run their own
// pipelines and report what stopped them.
#pragma once

#include <gst/gst.h>

#include <string>

namespace zanthe_gst {

// "ELEMENT: MESSAGE" of an error message on a pipeline's bus.
std::string bus_error_text(GstMessage *message);

}  // namespace zanthe_gst
