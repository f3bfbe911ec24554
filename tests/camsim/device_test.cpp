// Device nodes and descriptors as any process sees them.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "driver_fixture.hpp"
#include "zanthe_test.hpp"

namespace camtest {
namespace {

using DeviceTest = DriverTest;

// Exercises the driver's nodes through the ordinary C library calls: open, access, dup, fcntl,
// ioctl and close. Most checks send this small area request to a descriptor, since its success or
// errno tells whether the descriptor currently acts as a device. The driver's request log gives a
// second view, recording which node and process a request came from and how it ended. The reply is
// cleared before each request, so nothing from an earlier call remains in it.
int area_config(int fd, std::array<uint8_t, 208> *reply) {
    reply->fill(0);
    return ioctl(fd, CAMSIM_REQ_AREA_CONFIG, reply->data());
}

TEST_F(DeviceTest, EveryNodeOpensAsARealDescriptor) {
    // The order gives the node numbers: /dev/camquad is node 0 and /dev/camN is node N + 1. The
    // index in this list is compared with the logged node below.
    std::vector<std::string> paths = {"/dev/camquad"};
    for (int n = 0; n <= 14; ++n) {
        paths.push_back("/dev/cam" + std::to_string(n));
    }
    for (size_t node = 0; node < paths.size(); ++node) {
        SCOPED_TRACE(paths[node]);
        EXPECT_EQ(access(paths[node].c_str(), F_OK), 0);
        const int fd = open(paths[node].c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // fstat and F_GETFD show that the number is a real open descriptor and that O_CLOEXEC took
        // effect on it.
        struct stat info {};
        EXPECT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        // Clearing just before the request makes it record 0. The open above is not part of what
        // is checked.
        camsim_log_clear();
        std::array<uint8_t, 208> reply{};
        EXPECT_EQ(area_config(fd, &reply), 0);
        camsim_request_record record{};
        ASSERT_EQ(camsim_log_get(0, &record), 0);
        EXPECT_EQ(record.node, static_cast<int32_t>(node));
        EXPECT_EQ(close(fd), 0);
    }
    // Names that are no node of the driver stay the C library's.
    for (const char *path : {"/dev/cam15", "/dev/cam01", "/dev/cam", "/dev/camquad0"}) {
        errno = 0;
        EXPECT_EQ(open(path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
}

TEST_F(DeviceTest, AbsentNodesAndTheGpuNode) {
    // Node 3 is /dev/cam2, because /dev/camquad takes number 0. Its neighbour /dev/cam3 must stay
    // available.
    ASSERT_EQ(camsim_set_node_present(3, 0), 0);
    errno = 0;
    EXPECT_EQ(open("/dev/cam2", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(access("/dev/cam2", F_OK), -1);
    EXPECT_EQ(access("/dev/cam3", R_OK | W_OK), 0);

    EXPECT_EQ(access("/dev/galcore", F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(camsim_set_gpu_present(1), 0);
    EXPECT_EQ(access("/dev/galcore", F_OK), 0);
    EXPECT_EQ(faccessat(AT_FDCWD, "/dev/galcore", F_OK, 0), 0);
    const int gpu = open("/dev/galcore", O_RDWR);
    ASSERT_GE(gpu, 0);
    std::array<uint8_t, 208> reply{};
    // The GPU node can be opened but does not understand the driver's requests, hence ENOTTY and
    // not EBADF.
    EXPECT_EQ(area_config(gpu, &reply), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(gpu);

    // A reset undoes both changes: the GPU node is gone again and the removed node is back.
    ASSERT_EQ(camsim_reset(), 0);
    EXPECT_EQ(access("/dev/galcore", F_OK), -1);
    EXPECT_EQ(access("/dev/cam2", F_OK), 0);
}

TEST_F(DeviceTest, DuplicatesServeAndCloseEndsTheDevice) {
    std::array<uint8_t, 208> reply{};
    // Covers five ways to copy a descriptor. F_DUPFD picks the lowest free number from the given
    // minimum upwards, while dup2 and dup3 use exactly the number asked for.
    const int copies[] = {dup(fd_), fcntl(fd_, F_DUPFD, 100), fcntl(fd_, F_DUPFD_CLOEXEC, 200),
                          dup2(fd_, 300), dup3(fd_, 301, O_CLOEXEC)};
    for (int copy : copies) {
        ASSERT_GE(copy, 0);
        EXPECT_EQ(area_config(copy, &reply), 0) << copy;
    }
    EXPECT_EQ(copies[1] >= 100 && copies[2] >= 200, true);
    for (int copy : copies) {
        EXPECT_EQ(close(copy), 0);
        errno = 0;
        // A closed number must fail with EBADF. If the driver still remembered it as a device, the
        // request would wrongly succeed.
        EXPECT_EQ(area_config(copy, &reply), -1);
        EXPECT_EQ(errno, EBADF);
    }
    // Replacing a device descriptor with another file ends its device role.
    const int other = open("/dev/null", O_RDWR);
    const int replaced = dup(fd_);
    // dup2 closes the device copy and puts /dev/null under the same number. The number is still
    // open, so the expected error is ENOTTY.
    ASSERT_EQ(dup2(other, replaced), replaced);
    EXPECT_EQ(area_config(replaced, &reply), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(other);
    close(replaced);
    // The original descriptor has to survive the closing and replacing of its copies.
    EXPECT_EQ(area_config(fd_, &reply), 0);
}

TEST_F(DeviceTest, UnknownRequestsAndErrnoOnSuccess) {
    int value = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd_, 0x80045401u, &value), -1);  // a terminal request
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    // One changed bit makes the code unknown. The driver must refuse it without writing a reply,
    // as value is only 4 bytes long.
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_AREA_CONFIG | 0x100u, &value), -1);
    EXPECT_EQ(errno, ENOTTY);

    std::array<uint8_t, 208> reply{};
    // A successful call must leave errno alone. The unusual value is set once and has to survive
    // an ioctl, an open, an access and a close.
    errno = 12345;
    EXPECT_EQ(area_config(fd_, &reply), 0);
    const int fd = open("/dev/cam1", O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(access("/dev/cam1", F_OK), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(errno, 12345);
}

TEST_F(DeviceTest, DriverRequestsOnOtherDescriptorsAreLoggedAndPassedOn) {
    std::array<uint8_t, 208> reply{};
    camsim_log_clear();
    EXPECT_EQ(area_config(-1, &reply), -1);
    EXPECT_EQ(errno, EBADF);
    const int file = open("/dev/null", O_RDWR);
    // This request takes its argument by value, so the log must show the 7 itself.
    EXPECT_EQ(ioctl(file, CAMSIM_REQ_DESTROY, 7), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(file);
    // Just the two ioctl calls count; opening and closing /dev/null leaves no record.
    ASSERT_EQ(camsim_log_count(), 2u);
    camsim_request_record record{};
    ASSERT_EQ(camsim_log_get(0, &record), 0);
    // A descriptor that belongs to no node is logged as node -1, with the result and errno the
    // caller saw.
    EXPECT_EQ(record.node, -1);
    EXPECT_EQ(record.result, -1);
    EXPECT_EQ(record.error, EBADF);
    ASSERT_EQ(camsim_log_get(1, &record), 0);
    EXPECT_EQ(record.code, CAMSIM_REQ_DESTROY);
    EXPECT_EQ(record.argument, 7u);
    EXPECT_EQ(record.error, ENOTTY);
}

TEST_F(DeviceTest, ForkedChildUsesInheritedAndNewDescriptors) {
    // The child first uses the descriptor it inherited and then one it opens itself; the exit code
    // tells which of them failed.
    const int status = zt::run_in_child([this] {
        std::array<uint8_t, 208> reply{};
        if (area_config(fd_, &reply) != 0) {
            return 1;
        }
        const int fd = open("/dev/camquad", O_RDWR);
        if (fd < 0 || area_config(fd, &reply) != 0 || close(fd) != 0) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    camsim_request_record record{};
    // Both records were made in the child, so the log is shared between processes. The count is
    // exact because the reset in SetUp leaves the log empty.
    ASSERT_EQ(camsim_log_count(), 2u);
    ASSERT_EQ(camsim_log_get(1, &record), 0);
    EXPECT_NE(record.pid, getpid());
    EXPECT_EQ(record.node, 0);
}

}  // namespace
}  // namespace camtest
