// The OSD operations of the Media service, on the OSD store.
#include <cstdio>
#include <string>

#include "operations.hpp"
#include "osd_fields.hpp"
#include "osd_formats.hpp"
#include "soap_request.hpp"
#include "zanthe.h"

namespace zanthe_camera::onvif {

namespace {

// Formats offered to clients as examples; read_text_string takes any format that
// format_to_modifiers can translate. A new entry must be one of those, or clients would be offered
// a format that is then refused.
constexpr const char *kDateFormats[] = {"M/d/yyyy",      "MM/dd/yyyy",   "dd/MM/yyyy",
                                        "yyyy/MM/dd",    "yyyy-MM-dd",   "dddd, MMMM dd, yyyy",
                                        "MMMM dd, yyyy", "dd MMMM, yyyy"};
constexpr const char *kTimeFormats[] = {"h:mm:ss tt", "hh:mm:ss tt", "H:mm:ss", "HH:mm:ss"};

// %g keeps six significant digits and drops trailing zeros: 255.0 becomes "255" and a third
// becomes "0.333333".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A colour that was not given is left out of the answer rather than reported as a default.
void write_color(SoapWriter &w, const char *element, const OsdColor &color) {
    if (!color.set) {
        return;
    }
    w.start(element);
    w.attr("Transparent", std::to_string(color.transparent));
    w.start("tt:Color");
    w.attr("X", number(color.x));
    w.attr("Y", number(color.y));
    w.attr("Z", number(color.z));
    w.attr("Colorspace", colorspace_uri(color.ycbcr));
    w.end();
    w.end();
}

// The order of the calls is the order of the elements in the answer. Attributes belong to the
// element just started, so they come before its first child, and each start needs its own end.
void write_osd(SoapWriter &w, const char *element, const OsdView &view) {
    const OsdSpec &spec = view.spec;
    w.start(element);
    w.attr("token", view.token);
    w.leaf("tt:VideoSourceConfigurationToken", spec.config_token);
    // read_osd accepts only Text and Image; list() gives kExtended to an overlay that is neither.
    // Such an OSD is answered with its type and position but no content.
    w.leaf("tt:Type", spec.kind == OsdKind::kText    ? "Text"
                      : spec.kind == OsdKind::kImage ? "Image"
                                                     : "Extended");
    w.start("tt:Position");
    w.leaf("tt:Type", position_name(spec.position));
    if (spec.position == PositionKind::kCustom) {
        w.start("tt:Pos");
        w.attr("x", number(spec.x));
        w.attr("y", number(spec.y));
        w.end();
    }
    w.end();
    if (spec.kind == OsdKind::kText) {
        w.start("tt:TextString");
        w.attr("IsPersistentText", "true");
        w.leaf("tt:Type", text_kind_name(spec.text_kind));
        if (spec.text_kind == TextKind::kDate || spec.text_kind == TextKind::kDateAndTime) {
            w.leaf("tt:DateFormat", spec.date_format);
        }
        if (spec.text_kind == TextKind::kTime || spec.text_kind == TextKind::kDateAndTime) {
            w.leaf("tt:TimeFormat", spec.time_format);
        }
        w.leaf("tt:FontSize", std::to_string(spec.font_size));
        write_color(w, "tt:FontColor", spec.font_color);
        write_color(w, "tt:BackgroundColor", spec.background_color);
        // The ONVIF schema fixes the order of these children, with PlainText after the colours, so
        // it is not written next to Type.
        if (spec.text_kind == TextKind::kPlain) {
            w.leaf("tt:PlainText", spec.plain_text);
        }
        w.end();
    } else if (spec.kind == OsdKind::kImage) {
        w.start("tt:Image");
        w.leaf("tt:ImgPath", spec.image_path);
        w.end();
    }
    w.end();
}

// Each colour listed is a palette entry, so a client that sends it back opaque gets exactly that
// colour. The clear and half-clear entries are not listed; the Transparent range stands for them.
void write_color_options(SoapWriter &w, const char *element, bool background) {
    w.start(element);
    w.start("tt:Color");
    // The colours texts are drawn with; others are drawn as the nearest.
    for (uint32_t index :
         {OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK, OVERLAY_COLOR_RED, OVERLAY_COLOR_DARK_GREY}) {
        const OsdColor color = color_of_index(index);
        w.start("tt:ColorList");
        w.attr("X", number(color.x));
        w.attr("Y", number(color.y));
        w.attr("Z", number(color.z));
        w.attr("Colorspace", colorspace_uri(false));
        w.end();
    }
    w.end();
    w.start("tt:Transparent");
    w.leaf("tt:Min", "0");
    // Glyphs are opaque or clear; a box may also be half clear.
    w.leaf("tt:Max", background ? "2" : "0");
    w.end();
    w.end();
}

Fault bad_config() {
    return {"env:Sender",
            {"ter:InvalidArgVal", "ter:NoConfig"},
            "ConfigurationToken names no video source configuration of this camera"};
}

// The token is quoted in fault messages, so it is cut to 64 bytes first. A cut token ends in
// "...", and as neither OSD_N nor Overlay_N holds a dot, it cannot match such a token by accident.
std::string bounded_token(const xmlNode *node) {
    std::string token = element_text(node);
    return token.size() > kMaxTokenBytes ? token.substr(0, kMaxTokenBytes) + "..." : token;
}

}  // namespace

OperationResult get_osds(const OperationContext &context, const xmlNode *request, SoapWriter &w) {
    std::optional<int32_t> stream;
    const xmlNode *token = child_element(request, "ConfigurationToken");
    // An absent or empty token means no filter. A token that names no configuration is a fault,
    // not an empty list.
    if (token != nullptr && !element_text(token).empty()) {
        int32_t number = 0;
        if (!stream_of_config(element_text(token), context.store.context().stream_count, &number)) {
            return bad_config();
        }
        stream = number;
    }
    w.start("trt:GetOSDsResponse");
    // "VideoSourceConfig_All" gives -1, which filters nothing out, the same as no token. For
    // stream 1 the list holds the overlays of stream 1 and those shown on every stream.
    for (const OsdView &view : context.store.list(stream)) {
        write_osd(w, "trt:OSDs", view);
    }
    w.end();
    return std::nullopt;
}

OperationResult get_osd(const OperationContext &context, const xmlNode *request, SoapWriter &w) {
    const std::string token = bounded_token(child_element(request, "OSDToken"));
    // The view is built from the registry at this moment, so an OSD whose overlay another client
    // has destroyed is not found, even while the store still has a record of it.
    const std::optional<OsdView> view = context.store.find(token);
    if (!view) {
        return Fault{
            "env:Sender", {"ter:InvalidArgVal", "ter:NoConfig"}, "there is no OSD " + token};
    }
    w.start("trt:GetOSDResponse");
    write_osd(w, "trt:OSD", *view);
    w.end();
    return std::nullopt;
}

OperationResult get_osd_options(const OperationContext &context, const xmlNode *request,
                                SoapWriter &w) {
    // The token is required here, unlike in GetOSDs. Only its validity matters: the number is not
    // used, as the options are the same for each configuration.
    int32_t stream = 0;
    if (!stream_of_config(element_text(child_element(request, "ConfigurationToken")),
                          context.store.context().stream_count, &stream)) {
        return bad_config();
    }
    overlay_caps caps{};
    overlay_get_caps(&caps);
    const std::string budget = std::to_string(caps.num_of_available_slots);
    w.start("trt:GetOSDOptionsResponse");
    w.start("trt:OSDOptions");
    w.start("tt:MaximumNumberOfOSDs");
    // Every kind carries the same number as Total, because no separate limit per kind is kept
    // here.
    for (const char *kind : {"Total", "Image", "PlainText", "Date", "Time", "DateAndTime"}) {
        w.attr(kind, budget);
    }
    w.end();
    w.leaf("tt:Type", "Text");
    w.leaf("tt:Type", "Image");
    for (const char *place : {"UpperLeft", "UpperRight", "LowerLeft", "LowerRight", "Custom"}) {
        w.leaf("tt:PositionOption", place);
    }
    w.start("tt:TextOption");
    for (const char *kind : {"Plain", "Date", "Time", "DateAndTime"}) {
        w.leaf("tt:Type", kind);
    }
    w.start("tt:FontSizeRange");
    w.leaf("tt:Min", std::to_string(context.store.context().min_font_size));
    w.leaf("tt:Max", std::to_string(context.store.context().max_font_size));
    w.end();
    for (const char *format : kDateFormats) {
        w.leaf("tt:DateFormat", format);
    }
    for (const char *format : kTimeFormats) {
        w.leaf("tt:TimeFormat", format);
    }
    write_color_options(w, "tt:FontColor", false);
    write_color_options(w, "tt:BackgroundColor", true);
    w.end();
    w.start("tt:ImageOption");
    w.attr("FormatsSupported", "png");
    // The names come without their folder. resolve_picture puts the image folder before a name
    // that does not start with a slash, so a client can send one back unchanged as ImgPath.
    for (const std::string &picture : context.store.pictures()) {
        w.leaf("tt:ImagePath", picture);
    }
    w.end();
    w.end();
    w.end();
    return std::nullopt;
}

OperationResult create_osd(const OperationContext &context, const xmlNode *request, SoapWriter &w) {
    OsdSpec spec;
    std::string why;
    if (!read_osd(child_element(request, "OSD"), context.store.context(), &spec, &why)) {
        return Fault{"env:Sender", {"ter:InvalidArgVal", "ter:ConfigModify"}, why};
    }
    std::string token;
    if (std::optional<Fault> fault = context.store.create(spec, &token)) {
        return fault;
    }
    w.start("trt:CreateOSDResponse");
    w.leaf("trt:OSDToken", token);
    w.end();
    return std::nullopt;
}

OperationResult set_osd(const OperationContext &context, const xmlNode *request, SoapWriter &w) {
    const xmlNode *osd = child_element(request, "OSD");
    std::string token;
    // SetOSD carries the token as an attribute of the OSD element, not in an OSDToken element, so
    // bounded_token does not fit and the same cut is made below.
    if (!attribute(osd, "token", &token) || token.empty()) {
        return Fault{"env:Sender",
                     {"ter:InvalidArgVal", "ter:NoConfig"},
                     "SetOSD needs the token of the OSD"};
    }
    if (token.size() > kMaxTokenBytes) {
        token = token.substr(0, kMaxTokenBytes) + "...";
    }
    OsdSpec spec;
    std::string why;
    // The fields are checked before the token is looked up, so a request with both a bad field and
    // an unknown token gets the ConfigModify fault.
    if (!read_osd(osd, context.store.context(), &spec, &why)) {
        return Fault{"env:Sender", {"ter:InvalidArgVal", "ter:ConfigModify"}, why};
    }
    if (std::optional<Fault> fault = context.store.set(token, spec)) {
        return fault;
    }
    w.start("trt:SetOSDResponse");
    w.end();
    return std::nullopt;
}

OperationResult delete_osd(const OperationContext &context, const xmlNode *request, SoapWriter &w) {
    const std::string token = bounded_token(child_element(request, "OSDToken"));
    // The store refuses an overlay of another client with a different fault than a token that does
    // not exist; both are passed on as they are.
    if (std::optional<Fault> fault = context.store.remove(token)) {
        return fault;
    }
    w.start("trt:DeleteOSDResponse");
    w.end();
    return std::nullopt;
}

}  // namespace zanthe_camera::onvif
