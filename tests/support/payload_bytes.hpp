// Little-endian payload bytes, the way the driver and the shared tables lay
// them out: writers for expected payloads, readers of what was sent or
// returned.  Offsets outside the bytes throw, so a wrong offset fails the
// test instead of writing elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace zt {

template <typename Bytes>
concept ByteContainer = requires(Bytes &bytes) {
    bytes.size();
    bytes.data();
};

template <typename T, ByteContainer Bytes>
void put(Bytes &bytes, size_t at, T value) {
    static_assert(std::is_integral_v<T>);
    if (at + sizeof(T) > bytes.size()) {
        throw std::out_of_range("payload offset beyond the payload");
    }
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes.data()[at + i] =
            static_cast<uint8_t>(static_cast<std::make_unsigned_t<T>>(value) >> (8 * i));
    }
}

template <typename T>
T get(const uint8_t *bytes, size_t at = 0) {
    static_assert(std::is_integral_v<T>);
    std::make_unsigned_t<T> value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<std::make_unsigned_t<T>>(
            static_cast<std::make_unsigned_t<T>>(bytes[at + i]) << (8 * i));
    }
    return static_cast<T>(value);
}

template <typename T, ByteContainer Bytes>
T get(const Bytes &bytes, size_t at) {
    if (at + sizeof(T) > bytes.size()) {
        throw std::out_of_range("payload offset beyond the payload");
    }
    return get<T>(reinterpret_cast<const uint8_t *>(bytes.data()), at);
}

}  // namespace zt
