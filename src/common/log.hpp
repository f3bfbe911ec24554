// Logging to the system log with the library's prefix.  The library never
// opens the log: messages go out under the calling process's identity and
// default facility.
#pragma once

#include <syslog.h>

// Every message text starts with this prefix; callers write it in the format
// string itself ("libzanthe: ...") so the message reads exactly as logged.
#define ZANTHE_LOG_PREFIX "libzanthe: "

namespace zanthe {

// syslog at error priority.
#define ZLOG_ERR(...) syslog(LOG_ERR, __VA_ARGS__)
// syslog at warning priority.
#define ZLOG_WARN(...) syslog(LOG_WARNING, __VA_ARGS__)

}  // namespace zanthe
