// Little-endian field access in request payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace camsim {

// Copies fields with memcpy, so offsets need no alignment; bounds are not checked, so the caller
// must keep the whole field inside the payload.
template <typename T>
T get(const uint8_t *payload, size_t offset) {
    T value;
    std::memcpy(&value, payload + offset, sizeof value);
    return value;
}

// The field width follows from the type of value, so a literal may need a cast to write the
// intended number of bytes.
template <typename T>
void put(uint8_t *payload, size_t offset, T value) {
    std::memcpy(payload + offset, &value, sizeof value);
}

}  // namespace camsim
