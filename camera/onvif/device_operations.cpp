// The Device service: time, identity, capabilities, services, scopes, name.
#include <unistd.h>

#include <ctime>
#include <string>

#include "operations.hpp"
#include "soap_request.hpp"
#include "zanthe.h"

namespace zanthe_camera::onvif {

namespace {

// The buffer starts zeroed and gethostname is given one byte less than its size, so even a name
// that was cut ends in a NUL. A failed call and an empty name both give the fixed text, so
// GetHostname never reports an empty name.
std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "zanthe-camera";
    }
    return name;
}

// Writes one whole trt:Capabilities element into whatever element the caller has open. Attributes
// go to the element started last, so the three on the outer one must be written before
// ProfileCapabilities starts.
void write_media_capabilities(SoapWriter &w) {
    w.start("trt:Capabilities");
    w.attr("SnapshotUri", "true");
    w.attr("Rotation", "false");
    w.attr("OSD", "true");
    w.start("trt:ProfileCapabilities");
    w.attr("MaximumNumberOfProfiles", "2");
    w.end();
    w.start("trt:StreamingCapabilities");
    w.attr("RTPMulticast", "false");
    w.attr("RTP_TCP", "true");
    w.attr("RTP_RTSP_TCP", "true");
    w.end();
    w.end();
}

}  // namespace

// The time comes from context.now_us, the same clock reading the handler checked the request's
// username token against. The division drops the fraction: 3,661,500,000 us is 3661 s, written as
// hour 1, minute 1, second 1. No user is needed for this operation, so a client can learn the
// camera's time before it builds a token that depends on it.
OperationResult get_system_date_and_time(const OperationContext &context, const xmlNode *,
                                         SoapWriter &w) {
    const time_t seconds = static_cast<time_t>(context.now_us / 1000000);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    w.start("tds:GetSystemDateAndTimeResponse");
    w.start("tds:SystemDateAndTime");
    w.leaf("tt:DateTimeType", "Manual");
    w.leaf("tt:DaylightSavings", "false");
    w.start("tt:TimeZone");
    // The POSIX form of a zone with no offset, in line with the UTC fields below, which gmtime_r
    // fills.
    w.leaf("tt:TZ", "UTC0");
    w.end();
    w.start("tt:UTCDateTime");
    w.start("tt:Time");
    w.leaf("tt:Hour", std::to_string(utc.tm_hour));
    w.leaf("tt:Minute", std::to_string(utc.tm_min));
    w.leaf("tt:Second", std::to_string(utc.tm_sec));
    w.end();
    w.start("tt:Date");
    // struct tm counts years from 1900 and months from 0, so both need an offset, while tm_mday
    // already starts at 1.
    w.leaf("tt:Year", std::to_string(utc.tm_year + 1900));
    w.leaf("tt:Month", std::to_string(utc.tm_mon + 1));
    w.leaf("tt:Day", std::to_string(utc.tm_mday));
    w.end();
    w.end();
    w.end();
    w.end();
    return std::nullopt;
}

// Only the firmware version is asked for at run time; the other values are fixed text, the same in
// every running camera, so the serial number cannot tell two of them apart.
OperationResult get_device_information(const OperationContext &, const xmlNode *, SoapWriter &w) {
    w.start("tds:GetDeviceInformationResponse");
    w.leaf("tds:Manufacturer", "Zanthe");
    w.leaf("tds:Model", "zanthe-camera");
    w.leaf("tds:FirmwareVersion", overlay_version_string());
    w.leaf("tds:SerialNumber", "0000000001");
    w.leaf("tds:HardwareId", "simulated");
    w.end();
    return std::nullopt;
}

// An empty category counts as "All" and writes both sections; "Device" or "Media" writes just its
// own. Any other value, such as "PTZ", ends in a fault before the writer is touched.
OperationResult get_capabilities(const OperationContext &context, const xmlNode *request,
                                 SoapWriter &w) {
    const std::string category = element_text(child_element(request, "Category"));
    const bool all = category.empty() || category == "All";
    if (!all && category != "Device" && category != "Media") {
        return Fault{"env:Receiver",
                     {"ter:ActionNotSupported", "ter:NoSuchService"},
                     "this camera has the Device and Media services only"};
    }
    w.start("tds:GetCapabilitiesResponse");
    w.start("tds:Capabilities");
    if (all || category == "Device") {
        w.start("tt:Device");
        w.leaf("tt:XAddr", context.config.device_service_uri);
        w.end();
    }
    if (all || category == "Media") {
        w.start("tt:Media");
        w.leaf("tt:XAddr", context.config.media_service_uri);
        w.start("tt:StreamingCapabilities");
        w.leaf("tt:RTPMulticast", "false");
        w.leaf("tt:RTP_TCP", "true");
        w.leaf("tt:RTP_RTSP_TCP", "true");
        w.end();
        w.end();
    }
    w.end();
    w.end();
    return std::nullopt;
}

OperationResult get_services(const OperationContext &context, const xmlNode *request,
                             SoapWriter &w) {
    const bool capabilities = element_text(child_element(request, "IncludeCapability")) == "true";
    w.start("tds:GetServicesResponse");
    // The address member is a reference into the configuration, not a copy, so this table is good
    // only while context.config lives, which covers this call.
    const struct {
        const char *ns;
        const std::string &address;
        bool media;
    } services[] = {{kDeviceNs, context.config.device_service_uri, false},
                    {kMediaNs, context.config.media_service_uri, true}};
    for (const auto &service : services) {
        w.start("tds:Service");
        w.leaf("tds:Namespace", service.ns);
        w.leaf("tds:XAddr", service.address);
        // Just the Media entry carries capabilities; the Device entry is written without them even
        // when the request asks.
        if (capabilities && service.media) {
            w.start("tds:Capabilities");
            write_media_capabilities(w);
            w.end();
        }
        w.start("tds:Version");
        w.leaf("tt:Major", "2");
        w.leaf("tt:Minor", "60");
        w.end();
        w.end();
    }
    w.end();
    return std::nullopt;
}

// The scopes are constants marked Fixed, and the handler's table has no operation that changes
// them.
OperationResult get_scopes(const OperationContext &, const xmlNode *, SoapWriter &w) {
    w.start("tds:GetScopesResponse");
    for (const char *scope :
         {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/Profile/Streaming",
          "onvif://www.onvif.org/name/zanthe-camera", "onvif://www.onvif.org/hardware/simulated"}) {
        w.start("tds:Scopes");
        w.leaf("tt:ScopeDef", "Fixed");
        w.leaf("tt:ScopeItem", scope);
        w.end();
    }
    w.end();
    return std::nullopt;
}

// The name is read from the system on each request, so a changed host name shows without a
// restart.
OperationResult get_hostname(const OperationContext &, const xmlNode *, SoapWriter &w) {
    w.start("tds:GetHostnameResponse");
    w.start("tds:HostnameInformation");
    w.leaf("tt:FromDHCP", "false");
    w.leaf("tt:Name", host_name());
    w.end();
    w.end();
    return std::nullopt;
}

}  // namespace zanthe_camera::onvif
