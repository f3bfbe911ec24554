// Turning values read from the shared table into text a terminal or a JSON
// document can take.  Every string there may hold anything, so it is bounded
// by its field and its bytes are checked before they are printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zanthectl {

// The bytes of a fixed-size field up to its first zero byte (or all of them).
std::string bounded(const char *field, size_t size);

// Valid UTF-8 of `bytes`: each byte that starts no valid sequence becomes
// U+FFFD.  Used for JSON strings.
std::string valid_utf8(const std::string &bytes);

// For a terminal: control characters and bytes of no valid sequence are
// written as \xNN, a backslash as two; longer than `max_chars` characters
// is cut there and ends in "...".
std::string printable(const std::string &bytes, size_t max_chars = SIZE_MAX);

// Shortest text that reads back as the same float ("0.05", "64", "-1.5").
std::string shortest(float value);

// Name of an overlay type ("raw", "text", "modifiable-text", "image",
// "scalable-image", "canvas"; "free" for 0, "type-N" for others).
std::string type_name(uint32_t type);

}  // namespace zanthectl
