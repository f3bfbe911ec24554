/*
 * Turns a bus error into one line, source element name then message; the parsed debug text is
 * freed without being reported.
 */
#include "bus_errors.hpp"

namespace zanthe_gst {

std::string bus_error_text(GstMessage *message) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                       (error != nullptr ? error->message : "error");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

}  // namespace zanthe_gst
