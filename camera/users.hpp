// The camera's users: a file of "name:level:password" lines, readable by
// its owner only.  Every user may watch the streams and take snapshots; the
// level says what else the user may do over ONVIF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanthe_camera::users {

// Lowest first, as ONVIF orders them.
enum class Level { kUser = 0, kOperator = 1, kAdministrator = 2 };

struct User {
    std::string name;
    Level level;
    std::string password;  // in the clear: digests need it
};

// Bounds of the file, so that a wrong file (a log, a picture) is refused
// rather than held in memory.
inline constexpr size_t kMaxFileBytes = 64 * 1024;
inline constexpr size_t kMaxLineBytes = 512;
inline constexpr size_t kMaxUsers = 64;
inline constexpr size_t kMaxNameBytes = 64;
inline constexpr size_t kMaxPasswordBytes = 256;

// The users of the file at `path`.  Blank lines and lines starting with '#'
// are skipped.  Refused, with `error` naming the file and the line but never
// a password: a file that others may read or change, one that is not a
// regular file, too big, a line too long, a malformed name, level or
// password, a name given twice, no user at all.
std::optional<std::vector<User>> read_file(const std::string &path, std::string *error);

// "Administrator", "Operator", "User".
std::string_view level_name(Level level);

}  // namespace zanthe_camera::users
