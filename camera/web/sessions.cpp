/*
 * Keeps the web logins in a map from session id to session, on a clock the caller passes in.
 * Opening a login first clears expired entries, then evicts until one more fits, while a lookup
 * drops the entry it finds expired. Expiry is fixed at opening; lookups don't extend it.
 */
#include "sessions.hpp"

#include <sys/random.h>

#include <algorithm>

namespace zanthe_camera::web {

std::string random_token() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked for, so the loop continues from what it already has.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            return "";
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

bool same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Gathers the differences of all bytes instead of returning at the first, which would reveal
    // its position through timing.
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

std::string Sessions::open(const std::string &user, users::Level level, int64_t now_us) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = it->second.expires_us <= now_us ? sessions_.erase(it) : std::next(it);
    }
    // The empty check also ends the loop for a limit of 0, where there would be no minimum to
    // erase.
    while (!sessions_.empty() && sessions_.size() >= limit_) {
        sessions_.erase(
            std::min_element(sessions_.begin(), sessions_.end(), [](const auto &a, const auto &b) {
                return a.second.expires_us < b.second.expires_us;
            }));
    }
    std::string id = random_token();
    std::string csrf = random_token();
    if (id.empty() || csrf.empty()) {
        return "";
    }
    sessions_[id] = Session{user, level, std::move(csrf), now_us + lifetime_us_};
    return id;
}

const Session *Sessions::find(const std::string &id, int64_t now_us) {
    if (id.size() != 64) {
        return nullptr;
    }
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return nullptr;
    }
    if (it->second.expires_us <= now_us) {
        sessions_.erase(it);
        return nullptr;
    }
    // Points into the map: valid only until this entry is erased.
    return &it->second;
}

void Sessions::close(const std::string &id) {
    sessions_.erase(id);
}

}  // namespace zanthe_camera::web
