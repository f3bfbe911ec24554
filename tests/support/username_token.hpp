// The WS-Security header of a SOAP request as ONVIF clients send it: a
// UsernameToken whose PasswordDigest is base64(SHA-1(nonce + created +
// password)), worked out here on the client's side.  Header only.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace zt {

// Hashes the nonce, the creation time and the password in that order with SHA-1, then builds the
// XML as one string with the digest and the nonce in base64. The raw nonce bytes go into the hash
// while the header carries them encoded, so a receiver has to decode the nonce before it can
// repeat the sum. Passing data with size lets a nonce contain zero bytes.
inline std::string username_token(const std::string &user, const std::string &password,
                                  const std::string &nonce, const std::string &created) {
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sha(
        g_checksum_new(G_CHECKSUM_SHA1), &g_checksum_free);
    g_checksum_update(sha.get(), reinterpret_cast<const guchar *>(nonce.data()),
                      static_cast<gssize>(nonce.size()));
    g_checksum_update(sha.get(), reinterpret_cast<const guchar *>(created.data()),
                      static_cast<gssize>(created.size()));
    g_checksum_update(sha.get(), reinterpret_cast<const guchar *>(password.data()),
                      static_cast<gssize>(password.size()));
    guint8 digest[20];
    // GLib reads the room available from length and writes back the bytes stored, 20 for SHA-1,
    // which become 28 base64 characters. Reading the digest closes the checksum, so the three
    // updates must come before it.
    gsize length = sizeof digest;
    g_checksum_get_digest(sha.get(), digest, &length);
    const std::unique_ptr<gchar, decltype(&g_free)> digest64(g_base64_encode(digest, length),
                                                             &g_free);
    const std::unique_ptr<gchar, decltype(&g_free)> nonce64(
        g_base64_encode(reinterpret_cast<const guchar *>(nonce.data()), nonce.size()), &g_free);
    return "<Security s:mustUnderstand=\"1\" "
           "xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
           "<UsernameToken><Username>" +
           user +
           "</Username>"
           "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           digest64.get() +
           "</Password>"
           "<Nonce>" +
           nonce64.get() +
           "</Nonce>"
           "<Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
           created +
           "</Created>"
           "</UsernameToken></Security>";
}

}  // namespace zt
