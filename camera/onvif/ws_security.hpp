// WS-Security UsernameToken with PasswordDigest: base64(SHA-1(nonce +
// created + password)), each nonce taken once, Created within a window of
// the camera's clock.
#pragma once

#include <libxml/tree.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

#include "service.hpp"

namespace zanthe_camera::onvif {

inline constexpr int64_t kCreatedWindowUs = int64_t{300} * 1000 * 1000;
inline constexpr size_t kNonceCacheSize = 16384;

// Nonces of accepted tokens, kept while their Created is inside the window;
// the oldest go first when the cache is full.  Only tokens whose digest
// matched enter it, so filling it takes a valid password.  A nonce dropped
// before its time could come again unnoticed, so from then on every token
// created no later than it is refused too.
class NonceCache {
  public:
    // False when the nonce was seen before, or may have been.
    bool take(const std::string &nonce, int64_t created_us, int64_t now_us);

  private:
    struct Seen {
        std::string nonce;
        int64_t expires_us;
    };
    std::deque<Seen> order_;
    std::unordered_set<std::string> seen_;
    int64_t forgotten_until_us_ = INT64_MIN;  // Created of the newest nonce dropped early
};

struct Authenticated {
    std::string user;
    UserLevel level;
};

// Checks the UsernameToken in a SOAP header.  nullopt with `why` set when it
// is refused; `present` tells whether the header carried a token at all.
std::optional<Authenticated> check_username_token(const xmlNode *header, const UserLookup &users,
                                                  NonceCache &nonces, int64_t now_us, bool *present,
                                                  std::string *why);

// "2027-01-04T23:59:01.123Z" and other ISO 8601 times in microseconds since
// the epoch; nullopt when it does not read as one.
std::optional<int64_t> parse_created(const std::string &text);

}  // namespace zanthe_camera::onvif
