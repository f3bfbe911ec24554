// SOAP 1.2 answers built with libxml2's text writer: every name and value
// goes through the writer, which escapes it.
#pragma once

#include <libxml/xmlwriter.h>

#include <string>
#include <string_view>
#include <vector>

namespace zanthe_camera::onvif {

class SoapWriter {
  public:
    // Starts env:Envelope (with the prefixes env, tt, tds, trt, ter) and env:Body.
    SoapWriter();
    ~SoapWriter();
    SoapWriter(const SoapWriter &) = delete;
    SoapWriter &operator=(const SoapWriter &) = delete;

    void start(const char *name);  // prefixed name, e.g. "tt:Profiles"
    void end();
    void attr(const char *name, std::string_view value);
    void text(std::string_view value);
    // <name>value</name>
    void leaf(const char *name, std::string_view value);
    // The finished document; empty when the writer failed (out of memory).
    std::string finish();

  private:
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
    bool ok_ = true;
};

// A fault: env:Sender or env:Receiver, the subcodes (ter:...), outermost
// first, and the reason in words.
struct Fault {
    std::string code;
    std::vector<std::string> subcodes;
    std::string reason;
    unsigned http_status() const { return code == "env:Sender" ? 400 : 500; }
};

std::string fault_document(const Fault &fault);

}  // namespace zanthe_camera::onvif
