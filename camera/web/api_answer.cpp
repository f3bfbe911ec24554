/*
 * Builds the answers of the web API, each a status with a JSON body. Errors share one shape, made
 * in api_error(); library_error() gets there from an overlay library code, for which it picks the
 * status and a hint, while result_word() supplies the word.
 */
#include "api_answer.hpp"

#include "zanthe.h"

namespace zanthe_camera::web {

ApiAnswer ok(unsigned status, json_t *body) {
    return ApiAnswer{status, JsonPtr(body)};
}

ApiAnswer api_error(unsigned status, const std::string &word, const std::string &message,
                    const std::string &hint) {
    json_t *body = json_object();
    // The _set_new calls take over the reference of the value they are given, so the values need
    // no release here.
    json_object_set_new(body, "error", json_string(word.c_str()));
    json_object_set_new(body, "message", json_string(message.c_str()));
    // Without a hint the key is left out altogether, so a client must not count on it.
    if (!hint.empty()) {
        json_object_set_new(body, "hint", json_string(hint.c_str()));
    }
    json_object_set_new(body, "status", json_integer(status));
    return ApiAnswer{status, JsonPtr(body)};
}

// The words are the constants' own names, so a client can compare them while the message text may
// change.
const char *result_word(int code) {
    switch (code) {
        case OVERLAY_ERR_GENERAL:
            return "OVERLAY_ERR_GENERAL";
        case OVERLAY_ERR_INVALID_ARG:
            return "OVERLAY_ERR_INVALID_ARG";
        case OVERLAY_ERR_NOT_SUPPORTED:
            return "OVERLAY_ERR_NOT_SUPPORTED";
        case OVERLAY_ERR_BAD_CHANNEL:
            return "OVERLAY_ERR_BAD_CHANNEL";
        case OVERLAY_ERR_NO_STREAM:
            return "OVERLAY_ERR_NO_STREAM";
        case OVERLAY_ERR_BAD_HANDLE:
            return "OVERLAY_ERR_BAD_HANDLE";
        case OVERLAY_ERR_NO_ROOM:
            return "OVERLAY_ERR_NO_ROOM";
        case OVERLAY_ERR_NO_HANDLES:
            return "OVERLAY_ERR_NO_HANDLES";
        case OVERLAY_ERR_BUSY:
            return "OVERLAY_ERR_BUSY";
        default:
            return "OVERLAY_ERR_UNKNOWN";
    }
}

ApiAnswer library_error(int code, const std::string &what) {
    // What stays when no case below matches: OVERLAY_ERR_GENERAL, OVERLAY_ERR_BUSY and unknown
    // codes are answered as 503 with the advice to retry.
    unsigned status = 503;
    std::string hint = "try again; if it persists, look at the camera's log";
    switch (code) {
        case OVERLAY_ERR_INVALID_ARG:
            status = 422;
            hint = "check the values: font size within the capabilities, positions 0..1";
            break;
        case OVERLAY_ERR_NOT_SUPPORTED:
        case OVERLAY_ERR_BAD_CHANNEL:
            status = 422;
            hint = "this camera cannot do that";
            break;
        case OVERLAY_ERR_BAD_HANDLE:
            status = 404;
            hint = "the overlay is gone: the list shows what there is";
            break;
        case OVERLAY_ERR_NO_STREAM:
            status = 409;
            hint = "choose a stream the camera has";
            break;
        case OVERLAY_ERR_NO_ROOM:
            status = 409;
            hint = "hide or remove an overlay of that stream, or give this one a higher priority";
            break;
        case OVERLAY_ERR_NO_HANDLES:
            status = 409;
            hint = "remove an overlay first";
            break;
        default:
            break;
    }
    // For example, OVERLAY_ERR_NO_ROOM gives 409, its own name as the word, and `what` followed by
    // the library's text as the message.
    return api_error(status, result_word(code), what + ": " + overlay_strerror(code), hint);
}

}  // namespace zanthe_camera::web
