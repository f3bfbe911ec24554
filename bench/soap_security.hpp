// The WS-Security header of an ONVIF client's request: a UsernameToken with
// a PasswordDigest, base64(SHA-1(nonce + created + password)), created now.
// Header only, for the benchmarks that talk to the ONVIF service.
#pragma once

#include <glib.h>

#include <cstring>
#include <string>

namespace bench {

inline std::string soap_envelope(const std::string &header, const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// `nonce` must differ from request to request: the service takes each once.
inline std::string username_token(const std::string &user, const std::string &password,
                                  const std::string &nonce) {
    GDateTime *now = g_date_time_new_now_utc();
    gchar *created = g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ");
    g_date_time_unref(now);
    GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha, reinterpret_cast<const guchar *>(nonce.data()), nonce.size());
    g_checksum_update(sha, reinterpret_cast<const guchar *>(created), std::strlen(created));
    g_checksum_update(sha, reinterpret_cast<const guchar *>(password.data()), password.size());
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(sha, digest, &length);
    g_checksum_free(sha);
    gchar *digest64 = g_base64_encode(digest, length);
    gchar *nonce64 = g_base64_encode(reinterpret_cast<const guchar *>(nonce.data()), nonce.size());
    const std::string header =
        std::string(
            "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>") +
        user +
        "</Username><Password Type=\"http://docs.oasis-open.org/wss/"
        "2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        digest64 + "</Password><Nonce>" + nonce64 + "</Nonce><Created>" + created +
        "</Created></UsernameToken></Security>";
    g_free(digest64);
    g_free(nonce64);
    g_free(created);
    return header;
}

}  // namespace bench
