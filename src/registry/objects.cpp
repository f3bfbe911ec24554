// Names of the registry's shared objects, and what a listed path is.
#include "registry/objects.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "registry/registry_internal.hpp"

namespace zanthe::registry {

namespace {

constexpr std::string_view kStreamTableFormat = "/ovl_strm_%d";
static_assert(kStreamTableFormat.ends_with("%d"), "the stream number ends the name");
// What every stream table's name starts with.
constexpr std::string_view kStreamTablePrefix =
    kStreamTableFormat.substr(0, kStreamTableFormat.size() - 2);

// Length of "/dev/shm"; what follows is the shared-object name.
constexpr size_t kShmDirLength = 8;

// The stream whose table `name` is: the number after the prefix, and
// only when formatting that number gives `name` back (no sign, no leading
// zero, nothing after it).
std::optional<int32_t> stream_of_name(const char *name) {
    const ErrnoKeeper keep;  // a walk leaves errno as the caller's last failure set it
    if (std::strncmp(name, kStreamTablePrefix.data(), kStreamTablePrefix.size()) != 0) {
        return std::nullopt;
    }
    const char *digits = name + kStreamTablePrefix.size();
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
        return std::nullopt;
    }
    const auto stream = static_cast<int32_t>(number);
    if (std::strcmp(StreamTableName(stream).text, name) != 0) {
        return std::nullopt;
    }
    return stream;
}

}  // namespace

StreamTableName::StreamTableName(int32_t stream) {
    std::snprintf(text, sizeof(text), kStreamTableFormat.data(), stream);
}

RegistryObject ObjectList::operator[](size_t i) const {
    RegistryObject object{};
    object.path = list_.gl_pathv[i];
    // Every listed path starts "/dev/shm/ovl_".
    object.name = object.path + kShmDirLength;
    object.main_table = std::strcmp(object.path, kTablePath) == 0;
    if (!object.main_table) {
        object.stream = stream_of_name(object.name);
    }
    return object;
}

}  // namespace zanthe::registry
