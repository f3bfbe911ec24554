// Logins of the camera's web page: a random session id for the cookie and a
// random CSRF token the page sends with every change, both forgotten when
// the session expires or logs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "users.hpp"

namespace zanthe_camera::web {

struct Session {
    std::string user;
    users::Level level;
    std::string csrf_token;
    int64_t expires_us;  // monotonic clock
};

class Sessions {
  public:
    // At most `limit` sessions at once: the oldest goes first when full.
    Sessions(int64_t lifetime_us, size_t limit) : lifetime_us_(lifetime_us), limit_(limit) {}

    // A new session; its id (64 hex digits) is the cookie's value.  Empty
    // when the system gives no random bytes.
    std::string open(const std::string &user, users::Level level, int64_t now_us);
    // The live session of a cookie value, or null (unknown, malformed or expired).
    const Session *find(const std::string &id, int64_t now_us);
    void close(const std::string &id);
    int64_t lifetime_us() const { return lifetime_us_; }

  private:
    int64_t lifetime_us_;
    size_t limit_;
    std::map<std::string, Session> sessions_;
};

// 32 random bytes as 64 lowercase hex digits; empty on failure.
std::string random_token();
// Comparison whose time depends on the lengths only.
bool same_secret(const std::string &a, const std::string &b);

}  // namespace zanthe_camera::web
