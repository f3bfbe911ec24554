/*
 * Turns the bytes of a request into a checked SOAP 1.2 envelope and gives helpers for reading its
 * nodes. parse_soap_request goes from cheap checks on the raw bytes to parsing, then to depth and
 * envelope shape, and stops at the first failure with a kind and a message. On success the caller
 * gets the document together with pointers to its header and operation. The helpers then read
 * elements, text and attributes from that tree, taking null nodes as absent.
 */
#include "soap_request.hpp"

#include <libxml/parser.h>

#include <cstring>

namespace zanthe_camera::onvif {

namespace {

// xmlChar strings returned by libxml2 belong to the caller and must go back through xmlFree.
struct XmlCharFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlCharFree>;

// Depth of the element tree, stopping as soon as it passes `limit`.
bool deeper_than(const xmlNode *node, int depth, int limit) {
    // With limit 2 and the root at depth 1, a grandchild arrives as 3 and ends the walk. The
    // recursion therefore never goes more than one level past the limit, however deep the input
    // is.
    if (depth > limit) {
        return true;
    }
    for (const xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && deeper_than(child, depth + 1, limit)) {
            return true;
        }
    }
    return false;
}

// Starts with `node` itself, then its later siblings, so whitespace and comments between elements
// are skipped.
xmlNode *first_element(xmlNode *node) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

bool is_element(const xmlNode *node, const char *name, const char *ns) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE ||
        std::strcmp(reinterpret_cast<const char *>(node->name), name) != 0) {
        return false;
    }
    // Without a namespace the local name alone decides, whatever prefix or namespace the element
    // has.
    if (ns == nullptr) {
        return true;
    }
    return node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0;
}

// Looks at direct children only and takes the first match, in any namespace.
xmlNode *child_element(const xmlNode *parent, const char *name) {
    if (parent == nullptr) {
        return nullptr;
    }
    for (xmlNode *child = parent->children; child != nullptr; child = child->next) {
        if (is_element(child, name)) {
            return child;
        }
    }
    return nullptr;
}

// Text of the node and its descendants, trimmed at both ends. A missing node, an empty one and one
// with only whitespace all give an empty string.
std::string element_text(const xmlNode *node) {
    if (node == nullptr) {
        return {};
    }
    XmlString content(xmlNodeGetContent(node));
    if (!content) {
        return {};
    }
    std::string text(reinterpret_cast<const char *>(content.get()));
    const char *space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(space);
    // For "  a b \n" first is 2 and last is 4, so three characters, "a b", remain.
    return text.substr(first, last - first + 1);
}

// An attribute present but empty gives true and an empty value; when it is absent, `value` keeps
// what it had.
bool attribute(const xmlNode *node, const char *name, std::string *value) {
    if (node == nullptr) {
        return false;
    }
    XmlString content(xmlGetProp(node, reinterpret_cast<const xmlChar *>(name)));
    if (!content) {
        return false;
    }
    *value = reinterpret_cast<const char *>(content.get());
    return true;
}

ParseFailure parse_soap_request(std::string_view bytes, SoapRequest *out, std::string *why) {
    // Checked first, so that nothing oversized is searched or parsed and the size is bounded
    // before its cast to int.
    if (bytes.size() > kMaxRequestBytes) {
        *why = "the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes";
        return ParseFailure::kTooLarge;
    }
    // A document type declaration is where entities and external subsets
    // come from: none is taken, before the parser sees it.
    if (bytes.find("<!DOCTYPE") != std::string_view::npos ||
        bytes.find("<!ENTITY") != std::string_view::npos) {
        *why = "document type declarations are not accepted";
        // The search is on plain bytes, so these strings are refused even inside a comment or
        // CDATA.
        return ParseFailure::kDocType;
    }
    // No network access, no messages printed by libxml2, and CDATA merged into ordinary text
    // nodes.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    XmlDoc doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "request.xml", nullptr,
                             options));
    if (!doc) {
        *why = "the request is not well-formed XML";
        return ParseFailure::kNotWellFormed;
    }
    // Catches a declaration the byte search cannot match, for example in a UTF-16 document.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        *why = "document type declarations are not accepted";
        return ParseFailure::kDocType;
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) {
        *why = "the request has no element";
        return ParseFailure::kNotWellFormed;
    }
    if (deeper_than(root, 1, kMaxRequestDepth)) {
        *why = "the request nests deeper than " + std::to_string(kMaxRequestDepth) + " elements";
        return ParseFailure::kTooDeep;
    }
    if (!is_element(root, "Envelope", kSoapNs)) {
        *why = "the request is not a SOAP 1.2 envelope";
        return ParseFailure::kNotSoap12;
    }
    xmlNode *header = nullptr;
    xmlNode *body = nullptr;
    for (xmlNode *child = first_element(root->children); child != nullptr;
         child = first_element(child->next)) {
        // A Header counts only once and only before the Body, and it may be missing. Body then
        // Header, or two Bodies, falls through to the refusal.
        if (is_element(child, "Header", kSoapNs) && header == nullptr && body == nullptr) {
            header = child;
        } else if (is_element(child, "Body", kSoapNs) && body == nullptr) {
            body = child;
        } else {
            *why = "the envelope holds something other than one Header and one Body";
            return ParseFailure::kNotSoap12;
        }
    }
    xmlNode *operation = body != nullptr ? first_element(body->children) : nullptr;
    if (operation == nullptr) {
        *why = "the envelope has no operation in its Body";
        return ParseFailure::kNotSoap12;
    }
    // `out` is written only here, so a failed parse leaves it unchanged. Both pointers lead into
    // the tree owned by `doc` and are valid only as long as out->doc lives; header may be null.
    out->header = header;
    out->operation = operation;
    out->doc = std::move(doc);
    return ParseFailure::kNone;
}

}  // namespace zanthe_camera::onvif
