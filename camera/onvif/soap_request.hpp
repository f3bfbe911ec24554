// An incoming SOAP 1.2 request: parsed without network access, DTDs or
// entity expansion, within a size and a depth.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zanthe_camera::onvif {

inline constexpr size_t kMaxRequestBytes = 64 * 1024;
inline constexpr int kMaxRequestDepth = 24;

inline constexpr const char *kSoapNs = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char *kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char *kMediaNs = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char *kSchemaNs = "http://www.onvif.org/ver10/schema";
inline constexpr const char *kWsseNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char *kWsuNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

struct XmlDocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

struct SoapRequest {
    XmlDoc doc;
    xmlNode *header = nullptr;     // env:Header, when there is one
    xmlNode *operation = nullptr;  // the first element inside env:Body
};

// Why a request was refused before it reached an operation.
enum class ParseFailure { kNone, kTooLarge, kNotWellFormed, kDocType, kTooDeep, kNotSoap12 };

ParseFailure parse_soap_request(std::string_view bytes, SoapRequest *out, std::string *why);

// Element helpers: the name must match and the namespace too when `ns` is
// not null.
bool is_element(const xmlNode *node, const char *name, const char *ns = nullptr);
// The first element child of `parent` named `name` (any namespace), or null.
xmlNode *child_element(const xmlNode *parent, const char *name);
// The text of an element, whitespace around it trimmed.
std::string element_text(const xmlNode *node);
// An attribute's value, or nullopt-like empty with `present` false.
bool attribute(const xmlNode *node, const char *name, std::string *value);

}  // namespace zanthe_camera::onvif
