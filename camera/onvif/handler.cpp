/*
 * Turns the text of one SOAP request into a status and a body. The request is parsed, its
 * operation looked up in a constant table by namespace and name, the caller identified and their
 * level compared with what the table row asks, and only then does the row's function run. Each
 * step that fails returns a fault document at once, so a later step can rely on the earlier ones.
 * Between requests the handler keeps the nonces it hands to the token check; the configuration and
 * the OSD store belong to others.
 */
#include "handler.hpp"

#include <cstring>
#include <iterator>

#include "operations.hpp"
#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

// kUser accepts a caller of any level once authenticated; kOperator also compares the level.
enum class Needs { kNobody, kUser, kOperator };

using OperationFn = OperationResult (*)(const OperationContext &, const xmlNode *, SoapWriter &);

struct OperationEntry {
    const char *ns;
    const char *name;
    Needs needs;
    OperationFn run;
};

// The search stops at the first row whose name and namespace both match. An operation without a
// row is answered with ActionNotSupported, so a new one needs its row here, with the level it asks
// for.
constexpr OperationEntry kOperations[] = {
    {kDeviceNs, "GetSystemDateAndTime", Needs::kNobody, get_system_date_and_time},
    {kDeviceNs, "GetDeviceInformation", Needs::kUser, get_device_information},
    {kDeviceNs, "GetCapabilities", Needs::kUser, get_capabilities},
    {kDeviceNs, "GetServices", Needs::kUser, get_services},
    {kDeviceNs, "GetScopes", Needs::kUser, get_scopes},
    {kDeviceNs, "GetHostname", Needs::kUser, get_hostname},
    {kMediaNs, "GetProfiles", Needs::kUser, get_profiles},
    {kMediaNs, "GetProfile", Needs::kUser, get_profile},
    {kMediaNs, "GetVideoSources", Needs::kUser, get_video_sources},
    {kMediaNs, "GetVideoSourceConfigurations", Needs::kUser, get_video_source_configurations},
    {kMediaNs, "GetVideoEncoderConfigurations", Needs::kUser, get_video_encoder_configurations},
    {kMediaNs, "GetStreamUri", Needs::kUser, get_stream_uri},
    {kMediaNs, "GetSnapshotUri", Needs::kUser, get_snapshot_uri},
    {kMediaNs, "GetOSDs", Needs::kUser, get_osds},
    {kMediaNs, "GetOSD", Needs::kUser, get_osd},
    {kMediaNs, "GetOSDOptions", Needs::kUser, get_osd_options},
    {kMediaNs, "CreateOSD", Needs::kOperator, create_osd},
    {kMediaNs, "SetOSD", Needs::kOperator, set_osd},
    {kMediaNs, "DeleteOSD", Needs::kOperator, delete_osd},
};

// The status comes from the fault itself; digest_challenge overrides it with 401 afterwards.
Answer fault_answer(const Fault &fault) {
    return {fault.http_status(), fault_document(fault), false};
}

Fault not_authorized(const std::string &why) {
    return {"env:Sender", {"ter:NotAuthorized"}, "Sender not authorized: " + why};
}

// A 401 that asks for HTTP Digest.
Answer digest_challenge() {
    Answer answer = fault_answer(not_authorized("this operation needs a user"));
    answer.status = 401;
    answer.challenge = true;
    return answer;
}

}  // namespace

// The configuration and the store are kept as references, so both must outlive the handler.
Handler::Handler(const Config &config, OsdStore &store, WallClock clock)
    : config_(config), store_(store), clock_(std::move(clock)) {}

Answer Handler::handle(std::string_view request, const std::optional<Authenticated> &http_user) {
    // HTTP Digest clients such as curl send the request without its body
    // first and the body only once challenged: ask them for a user.
    if (request.empty() && !http_user) {
        return digest_challenge();
    }
    SoapRequest soap;
    std::string why;
    // Each failure returns here, so the code below the switch can use soap.operation.
    switch (parse_soap_request(request, &soap, &why)) {
        case ParseFailure::kNone:
            break;
        case ParseFailure::kNotSoap12:
            return fault_answer({"env:Sender", {"ter:WellFormed"}, why});
        case ParseFailure::kTooLarge:
        case ParseFailure::kNotWellFormed:
        case ParseFailure::kDocType:
        case ParseFailure::kTooDeep:
            return fault_answer({"env:Sender", {"ter:WellFormed"}, why});
    }
    // Read once, so the token check and the operation work with the same instant.
    const int64_t now = clock_();
    const OperationEntry *operation = nullptr;
    for (const OperationEntry &entry : kOperations) {
        if (is_element(soap.operation, entry.name, entry.ns)) {
            operation = &entry;
            break;
        }
    }

    // The token is checked even for operations that need nobody: a bad token makes
    // GetSystemDateAndTime fail too.
    bool token_present = false;
    std::optional<Authenticated> user =
        check_username_token(soap.header, config_.users, nonces_, now, &token_present, &why);
    // A rejected token ends the request with a fault and no challenge; a valid HTTP Digest user
    // does not rescue it.
    if (token_present && !user) {
        return fault_answer(not_authorized(why));
    }
    if (!token_present) {
        user = http_user;
    }
    // An unknown operation counts as needing a user, so a caller without one gets the challenge
    // and not the list of what is missing.
    const Needs needs = operation != nullptr ? operation->needs : Needs::kUser;
    if (needs != Needs::kNobody && !user) {
        // Neither WS-Security nor HTTP Digest: ask for Digest.
        return digest_challenge();
    }
    if (operation == nullptr) {
        // Bounded: element names come from the request.
        std::string name(reinterpret_cast<const char *>(soap.operation->name));
        // A name of 70 bytes is answered as its first 64 and three dots.
        if (name.size() > 64) {
            name = name.substr(0, 64) + "...";
        }
        return fault_answer({"env:Receiver",
                             {"ter:ActionNotSupported"},
                             "this camera does not answer " + name + " in that namespace"});
    }
    // user is set here, because the check above has already returned for any operation that needs
    // one. The comparison relies on UserLevel rising with the rights.
    if (needs == Needs::kOperator && user->level < UserLevel::kOperator) {
        return fault_answer(not_authorized("user " + user->user +
                                           " may read but not change OSDs (needs Operator)"));
    }
    // The writer is local, so whatever an operation wrote before returning a fault is dropped with
    // it.
    SoapWriter writer;
    const OperationContext context{config_, store_, now};
    if (std::optional<Fault> fault = operation->run(context, soap.operation, writer)) {
        return fault_answer(*fault);
    }
    std::string body = writer.finish();
    // An empty document is taken as a failure of the writer, so it never goes out with status 200.
    if (body.empty()) {
        return fault_answer({"env:Receiver", {"ter:Action"}, "the answer could not be written"});
    }
    return {200, std::move(body), false};
}

}  // namespace zanthe_camera::onvif
