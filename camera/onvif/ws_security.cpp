/*
 * Checks the UsernameToken of a SOAP header and tells who sent it. check_username_token finds the
 * Security element, reads its fields and limits their length, decodes the nonce and the time, then
 * works out the digest from the stored password and compares it with the one sent. NonceCache is
 * asked last and holds state between calls, so the caller must pass the same cache for each
 * request. Times are in microseconds since the epoch.
 */
#include "ws_security.hpp"

#include <algorithm>

#include <glib.h>

#include <memory>
#include <vector>

#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxFieldBytes = 128;
constexpr const char *kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";

struct GFreeDeleter {
    void operator()(void *p) const { g_free(p); }
};

// g_base64_decode skips characters outside its alphabet instead of failing, so they are refused up
// front, whitespace inside the text included. Text that decodes to nothing gives nullopt.
std::optional<std::vector<uint8_t>> decode_base64(const std::string &text) {
    for (char c : text) {
        const bool ok = g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
        if (!ok) {
            return std::nullopt;
        }
    }
    gsize length = 0;
    std::unique_ptr<guchar, GFreeDeleter> bytes(g_base64_decode(text.c_str(), &length));
    if (!bytes || length == 0) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

// Gathers the differing bits of all bytes instead of stopping at the first mismatch, so the time
// taken does not tell how much of a guess was right. The early return on size gives nothing away:
// a SHA-1 digest in base64 has 28 characters whatever the password.
bool same_in_constant_time(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

// Hashes the decoded bytes of the nonce but Created as the text received; a time parsed and
// printed again could differ in form and break the match.
std::string expected_digest(const std::vector<uint8_t> &nonce, const std::string &created,
                            const std::string &password) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sha(g_checksum_new(G_CHECKSUM_SHA1),
                                                               &g_checksum_free);
    g_checksum_update(sha.get(), nonce.data(), static_cast<gssize>(nonce.size()));
    g_checksum_update(sha.get(), reinterpret_cast<const guchar *>(created.data()),
                      static_cast<gssize>(created.size()));
    g_checksum_update(sha.get(), reinterpret_cast<const guchar *>(password.data()),
                      static_cast<gssize>(password.size()));
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(sha.get(), digest, &length);
    std::unique_ptr<gchar, GFreeDeleter> text(g_base64_encode(digest, length));
    return text.get();
}

}  // namespace

bool NonceCache::take(const std::string &nonce, int64_t created_us, int64_t now_us) {
    // Drops expired nonces from the front and, while the cache is full, live ones too. order_ and
    // seen_ hold the same nonces and must change together.
    while (!order_.empty() &&
           (order_.front().expires_us < now_us || order_.size() >= kNonceCacheSize)) {
        // A live nonce is being dropped, so its Created becomes the limit: one created at 1000 s
        // expires at 1300 s, and dropping it at 1100 s moves the limit to 1000 s. max is needed
        // because nonces are queued in order of arrival, not of Created.
        if (order_.front().expires_us >= now_us) {
            forgotten_until_us_ =
                std::max(forgotten_until_us_, order_.front().expires_us - kCreatedWindowUs);
        }
        seen_.erase(order_.front().nonce);
        order_.pop_front();
    }
    if (created_us <= forgotten_until_us_ || !seen_.insert(nonce).second) {
        return false;
    }
    // Kept until its Created leaves the window; later it is refused as stale.
    order_.push_back({nonce, created_us + kCreatedWindowUs});
    return true;
}

std::optional<int64_t> parse_created(const std::string &text) {
    if (text.empty() || text.size() > 40) {
        return std::nullopt;
    }
    std::unique_ptr<GTimeZone, decltype(&g_time_zone_unref)> utc(g_time_zone_new_utc(),
                                                                 &g_time_zone_unref);
    // A time without a zone is read as UTC.
    std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> time(
        g_date_time_new_from_iso8601(text.c_str(), utc.get()), &g_date_time_unref);
    if (!time) {
        return std::nullopt;
    }
    // "1970-01-01T00:00:01.5Z" gives 1 * 1000000 + 500000 = 1500000.
    return g_date_time_to_unix(time.get()) * 1000000 + g_date_time_get_microsecond(time.get());
}

std::optional<Authenticated> check_username_token(const xmlNode *header, const UserLookup &users,
                                                  NonceCache &nonces, int64_t now_us, bool *present,
                                                  std::string *why) {
    *present = false;
    const xmlNode *security = nullptr;
    for (const xmlNode *child = header != nullptr ? header->children : nullptr; child != nullptr;
         child = child->next) {
        if (is_element(child, "Security", kWsseNs)) {
            security = child;
            break;
        }
    }
    // A missing header or Security element leaves present false and why untouched, so the caller
    // can tell a request without a token from a refused one.
    if (security == nullptr) {
        return std::nullopt;
    }
    *present = true;
    const xmlNode *token = child_element(security, "UsernameToken");
    // These reads come before the test of token, so the helpers must accept a null node and yield
    // empty text for it.
    const xmlNode *password = child_element(token, "Password");
    const std::string name = element_text(child_element(token, "Username"));
    const std::string digest = element_text(password);
    const std::string nonce_text = element_text(child_element(token, "Nonce"));
    const std::string created = element_text(child_element(token, "Created"));
    if (token == nullptr || name.empty() || digest.empty() || nonce_text.empty() ||
        created.empty()) {
        *why = "the security header has no complete UsernameToken";
        return std::nullopt;
    }
    if (name.size() > kMaxNameBytes || digest.size() > kMaxFieldBytes ||
        nonce_text.size() > kMaxFieldBytes || created.size() > kMaxFieldBytes) {
        *why = "a field of the UsernameToken is too long";
        return std::nullopt;
    }
    std::string type;
    if (!attribute(password, "Type", &type) || type != kDigestType) {
        *why = "only PasswordDigest passwords are accepted";
        return std::nullopt;
    }
    const std::optional<std::vector<uint8_t>> nonce = decode_base64(nonce_text);
    if (!nonce) {
        *why = "the nonce is not base64";
        return std::nullopt;
    }
    const std::optional<int64_t> created_us = parse_created(created);
    if (!created_us) {
        *why = "Created is not a time";
        return std::nullopt;
    }
    // Both ends are included: with the clock at 1000 s, a Created from 700 s to 1300 s passes.
    if (*created_us > now_us + kCreatedWindowUs || *created_us < now_us - kCreatedWindowUs) {
        *why = "Created is outside the window of the camera's clock";
        return std::nullopt;
    }
    const std::optional<Credentials> credentials = users ? users(name) : std::nullopt;
    // An unknown user costs the same digest as a known one.
    const std::string expected =
        expected_digest(*nonce, created, credentials ? credentials->password : std::string());
    // An unknown name and a wrong password share one message, so why does not tell which names
    // exist.
    if (!credentials || !same_in_constant_time(expected, digest)) {
        *why = "the user name or the password is wrong";
        return std::nullopt;
    }
    if (!nonces.take(nonce_text, *created_us, now_us)) {
        *why = "the nonce was used before";
        return std::nullopt;
    }
    return Authenticated{name, credentials->level};
}

}  // namespace zanthe_camera::onvif
