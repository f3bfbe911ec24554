/*
 * Builds SOAP XML answers in a libxml2 memory buffer and hands them over as one string. The
 * constructor opens Envelope and Body, callers add elements with start, leaf and end, and finish
 * closes what is open and copies the buffer out. ok_ carries the first failure through to finish,
 * so callers need not check each call. fault_document drives the same writer to build a fault.
 */
#include "soap_writer.hpp"

#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

const xmlChar *x(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

}  // namespace

SoapWriter::SoapWriter() {
    buffer_ = xmlBufferCreate();
    writer_ = buffer_ != nullptr ? xmlNewTextWriterMemory(buffer_, 0) : nullptr;
    // Once ok_ is false it stays false, and the later steps test it first, so a null writer_ is
    // never handed to libxml2.
    ok_ = writer_ != nullptr && xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr) >= 0;
    start("env:Envelope");
    attr("xmlns:env", kSoapNs);
    attr("xmlns:tt", kSchemaNs);
    attr("xmlns:tds", kDeviceNs);
    attr("xmlns:trt", kMediaNs);
    attr("xmlns:ter", "http://www.onvif.org/ver10/error");
    start("env:Body");
}

SoapWriter::~SoapWriter() {
    if (writer_ != nullptr) {
        xmlFreeTextWriter(writer_);
    }
    if (buffer_ != nullptr) {
        xmlBufferFree(buffer_);
    }
}

void SoapWriter::start(const char *name) {
    ok_ = ok_ && xmlTextWriterStartElement(writer_, x(name)) >= 0;
}

void SoapWriter::end() {
    ok_ = ok_ && xmlTextWriterEndElement(writer_) >= 0;
}

void SoapWriter::attr(const char *name, std::string_view value) {
    // A string_view need not end in a zero byte, and libxml2 reads up to one, hence the copy.
    const std::string copy(value);
    ok_ = ok_ && xmlTextWriterWriteAttribute(writer_, x(name), x(copy.c_str())) >= 0;
}

void SoapWriter::text(std::string_view value) {
    const std::string copy(value);
    ok_ = ok_ && xmlTextWriterWriteString(writer_, x(copy.c_str())) >= 0;
}

void SoapWriter::leaf(const char *name, std::string_view value) {
    start(name);
    text(value);
    end();
}

std::string SoapWriter::finish() {
    // Closes Body, Envelope and anything still open.
    ok_ = ok_ && xmlTextWriterEndDocument(writer_) >= 0;
    ok_ = ok_ && xmlTextWriterFlush(writer_) >= 0;
    if (!ok_) {
        return {};
    }
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
}

std::string fault_document(const Fault &fault) {
    SoapWriter w;
    w.start("env:Fault");
    w.start("env:Code");
    w.leaf("env:Value", fault.code);
    // Each Subcode stays open so that the next one nests inside it; two subcodes leave two
    // elements open, which the loop below closes with two end calls.
    for (const std::string &subcode : fault.subcodes) {
        w.start("env:Subcode");
        w.leaf("env:Value", subcode);
    }
    for (size_t i = 0; i < fault.subcodes.size(); ++i) {
        w.end();
    }
    w.end();
    w.start("env:Reason");
    w.start("env:Text");
    w.attr("xml:lang", "en");
    w.text(fault.reason);
    w.end();
    w.end();
    w.end();
    return w.finish();
}

}  // namespace zanthe_camera::onvif
