// The Device and Media operations: each reads its request element and
// writes its answer, or gives a fault.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>

#include "osd_store.hpp"
#include "service.hpp"
#include "soap_writer.hpp"

namespace zanthe_camera::onvif {

// Passed as const, yet the OSD operations can still change the store, since const on the struct
// does not reach through a reference member. Both references are borrowed, so the Config and the
// OsdStore must outlive every call that gets this context.
struct OperationContext {
    const Config &config;
    OsdStore &store;
    int64_t now_us;
};

using OperationResult = std::optional<Fault>;

// Device
OperationResult get_system_date_and_time(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_device_information(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_capabilities(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_services(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_scopes(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_hostname(const OperationContext &, const xmlNode *, SoapWriter &);

// Media
OperationResult get_profiles(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_profile(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_video_sources(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_video_source_configurations(const OperationContext &, const xmlNode *,
                                                SoapWriter &);
OperationResult get_video_encoder_configurations(const OperationContext &, const xmlNode *,
                                                 SoapWriter &);
OperationResult get_stream_uri(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_snapshot_uri(const OperationContext &, const xmlNode *, SoapWriter &);

// OSDs
OperationResult get_osds(const OperationContext &, const xmlNode *, SoapWriter &);
// Searches all overlays of the channel, so an "Overlay_N" token of another client's overlay is
// answered too.
OperationResult get_osd(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult get_osd_options(const OperationContext &, const xmlNode *, SoapWriter &);
// Checks the whole OSD before the store is touched, and begins the response only after the store
// has accepted it, so a fault leaves the writer unused.
OperationResult create_osd(const OperationContext &, const xmlNode *, SoapWriter &);
// Replaces the whole OSD: an optional field the request leaves out gets its default, not its
// former value.
OperationResult set_osd(const OperationContext &, const xmlNode *, SoapWriter &);
OperationResult delete_osd(const OperationContext &, const xmlNode *, SoapWriter &);

}  // namespace zanthe_camera::onvif
