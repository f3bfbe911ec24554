// The one way a request reaches the camera driver.  Each request code is
// tied to its payload type here, so a payload of the wrong type or size does
// not compile; an interrupted request is issued again; the result comes back
// with the errno of the request, and errno itself is left as the request
// left it.
#pragma once

#include <cerrno>
#include <cstdint>

#include "driver/payloads.hpp"

namespace zanthe::driver {

// What one request gave: the driver's result and the errno it left.
struct RequestResult {
    int value = 0;
    int error = 0;

    // The driver's "not negative on success" answer.
    bool failed() const { return value < 0; }
    // The driver's "0 on success" answer.
    bool nonzero() const { return value != 0; }
    // The driver cannot serve the request at the moment: try the creation later.
    bool busy() const { return value < 0 && error == EBUSY; }
    // No buffer is free at the moment.
    bool no_free_buffer() const { return value < 0 && (error == ENOBUFS || error == EAGAIN); }
};

// Request codes and what each carries: a payload record, or an argument
// passed as the request's value itself.  Codes without an entry do not
// compile.
template <unsigned long Code>
struct Request;

#define ZANTHE_PAYLOAD_REQUEST(code, payload) \
    template <>                               \
    struct Request<code> {                    \
        using Payload = payload;              \
    };                                        \
    static_assert(sizeof(payload) == _IOC_SIZE(code))
ZANTHE_PAYLOAD_REQUEST(REQ_CREATE, CreatePayload);
ZANTHE_PAYLOAD_REQUEST(REQ_SUBMIT, SubmitPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_GET_BUFFER, GetBufferPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_SET_PALETTE, PalettePayload);
ZANTHE_PAYLOAD_REQUEST(REQ_RENDER_AREAS, RenderAreaPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_MOVE, PositionPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_SOURCE_SHOW, SourceShowPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_MAP_ADD, VisibleMapPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_MAP_REMOVE, VisibleMapPayload);
ZANTHE_PAYLOAD_REQUEST(REQ_AREA_CONFIG, AreaConfigPayload);
#undef ZANTHE_PAYLOAD_REQUEST

// The kernel id to destroy, and the tag to look for.
template <>
struct Request<REQ_DESTROY> {
    using Argument = uint32_t;
};
template <>
struct Request<REQ_FIND_BY_TAG> {
    using Argument = uint32_t;
};

// Issues `code` with `argument` (a payload address or a value), again while
// it is interrupted.  Only the templates below call it.
RequestResult issue_request(int fd, unsigned long code, void *argument);

template <unsigned long Code>
requires requires {
    typename Request<Code>::Payload;
}
RequestResult request(int fd, typename Request<Code>::Payload &payload) {
    return issue_request(fd, Code, &payload);
}

template <unsigned long Code>
requires requires {
    typename Request<Code>::Argument;
}
RequestResult request(int fd, typename Request<Code>::Argument argument) {
    return issue_request(fd, Code, reinterpret_cast<void *>(static_cast<uintptr_t>(argument)));
}

}  // namespace zanthe::driver
