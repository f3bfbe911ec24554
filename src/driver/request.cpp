// The only place that calls ioctl on the camera driver.
#include "driver/request.hpp"

#include <sys/ioctl.h>

namespace zanthe::driver {

RequestResult issue_request(int fd, unsigned long code, void *argument) {
    int value;
    do {
        value = ::ioctl(fd, code, argument);
    } while (value < 0 && errno == EINTR);
    // errno as the request left it, also for a positive "0 on success" answer.
    return RequestResult{value, errno};
}

}  // namespace zanthe::driver
