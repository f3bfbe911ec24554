/*
 * Reads the users file into a list, or refuses it as a whole: the first fault ends the work with a
 * message, and no partial list is returned. read_file() checks type, mode and size on the open
 * descriptor, reads into a bounded buffer and cuts it into lines. parse_line() splits and checks
 * one line by itself; what depends on the other lines, a repeated name or too many users, is
 * checked after it.
 */
#include "users.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zanthe_camera::users {

namespace {

// Closes the descriptor it was given.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor number a second time, perhaps after it was given to
    // another file.
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Plain ASCII ranges, so the locale has no say, and bytes of UTF-8 letters are refused.
bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '@';
}

std::optional<Level> level_of(std::string_view text) {
    // Compared through level_name(), so both directions share one spelling. The match is exact:
    // "operator" is not a level.
    for (const Level level : {Level::kUser, Level::kOperator, Level::kAdministrator}) {
        if (text == level_name(level)) {
            return level;
        }
    }
    return std::nullopt;
}

// Up to 32 bytes of `text`, control characters shown as '?', for messages.
std::string shown(std::string_view text) {
    std::string out(text.substr(0, 32));
    for (char &c : out) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return text.size() > 32 ? out + "..." : out;
}

// One line's user; `error` says what is wrong with it (never its password).
std::optional<User> parse_line(std::string_view line, std::string *error) {
    const size_t first = line.find(':');
    // Only the first two colons split, so a password may contain more: "guest:User:a:b" has the
    // password "a:b". When there is no first colon the search is skipped, as npos + 1 would wrap
    // to 0.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
        *error = "not name:level:password";
        return std::nullopt;
    }
    const std::string_view name = line.substr(0, first);
    const std::string_view level = line.substr(first + 1, second - first - 1);
    const std::string_view password = line.substr(second + 1);
    if (name.empty() || name.size() > kMaxNameBytes) {
        *error = "a name has 1 to " + std::to_string(kMaxNameBytes) + " characters";
        return std::nullopt;
    }
    for (const char c : name) {
        if (!name_character(c)) {
            *error =
                "the name '" + shown(name) + "' has a character other than A-Z a-z 0-9 . _ - @";
            return std::nullopt;
        }
    }
    const std::optional<Level> parsed = level_of(level);
    if (!parsed) {
        *error = "the level '" + shown(level) + "' is not Administrator, Operator or User";
        return std::nullopt;
    }
    if (password.empty() || password.size() > kMaxPasswordBytes) {
        *error = "a password has 1 to " + std::to_string(kMaxPasswordBytes) + " bytes";
        return std::nullopt;
    }
    for (const char c : password) {
        // This also refuses a file with CRLF line ends, since the '\r' stays at the end of the
        // password.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *error = "the password has a control character";
            return std::nullopt;
        }
    }
    return User{std::string(name), *parsed, std::string(password)};
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::kAdministrator:
            return "Administrator";
        case Level::kOperator:
            return "Operator";
        case Level::kUser:
            break;
    }
    return "User";
}

std::optional<std::vector<User>> read_file(const std::string &path, std::string *error) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Asked of the descriptor and not of the path, so the answer is about the very file that is
    // read below.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return std::nullopt;
    }
    // One bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        *error = path + ": other users may read or change it (mode " + mode +
                 "): it holds passwords; make it private with chmod 600";
        return std::nullopt;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        *error = path + ": more than " + std::to_string(kMaxFileBytes) + " bytes";
        return std::nullopt;
    }
    // One byte more than the limit: a file that grew after fstat() fills more than 65536 bytes and
    // is caught below, instead of being cut short unnoticed.
    std::string bytes(kMaxFileBytes + 1, '\0');
    size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    if (length > kMaxFileBytes) {
        *error = path + ": more than " + std::to_string(kMaxFileBytes) + " bytes";
        return std::nullopt;
    }
    bytes.resize(length);

    std::vector<User> found;
    // The lines are views into `bytes`, which must stay unchanged until the loop ends; the users
    // found hold copies.
    std::string_view rest(bytes);
    // Skipped lines count too, so the number in a message is the one an editor shows.
    for (size_t number = 1; !rest.empty(); ++number) {
        const size_t end = rest.find('\n');
        // A last line without '\n' works as well: `end` is npos, and substr takes all that is
        // left.
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string where = path + ": line " + std::to_string(number) + ": ";
        // Tested before comments are skipped, so an overlong comment line is refused too.
        if (line.size() > kMaxLineBytes) {
            *error = where + "longer than " + std::to_string(kMaxLineBytes) + " bytes";
            return std::nullopt;
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string why;
        std::optional<User> user = parse_line(line, &why);
        if (!user) {
            *error = where + why;
            return std::nullopt;
        }
        for (const User &other : found) {
            if (other.name == user->name) {
                *error = where + "the user '" + user->name + "' is given twice";
                return std::nullopt;
            }
        }
        // Tested before the push: 64 users are accepted, and the 65th is refused with its line
        // number.
        if (found.size() == kMaxUsers) {
            *error = where + "more than " + std::to_string(kMaxUsers) + " users";
            return std::nullopt;
        }
        found.push_back(std::move(*user));
    }
    // Reached for an empty file and for one with nothing but blank lines and comments.
    if (found.empty()) {
        *error = path + ": no user (one name:level:password a line)";
        return std::nullopt;
    }
    return found;
}

}  // namespace zanthe_camera::users
