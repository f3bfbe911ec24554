// A SOAP envelope, and the WS-Security header of an ONVIF client's request
// created now (the digest is worked out by the tests' own helper).  Header
// only, for the benchmarks that talk to the ONVIF service.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "username_token.hpp"

namespace bench {

inline std::string soap_envelope(const std::string &header, const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// `nonce` must differ from request to request: the service takes each once.
inline std::string username_token(const std::string &user, const std::string &password,
                                  const std::string &nonce) {
    const std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_utc(),
                                                                       &g_date_time_unref);
    const std::unique_ptr<gchar, decltype(&g_free)> created(
        g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%SZ"), &g_free);
    return zt::username_token(user, password, nonce, created.get());
}

}  // namespace bench
