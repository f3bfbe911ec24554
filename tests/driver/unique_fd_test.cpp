// The descriptor owner the driver layer keeps exported descriptors in: given
// the descriptor it holds it keeps it, and a close that fails is logged
// rather than lost.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"
#include "zanthe_test.hpp"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class UniqueFdTest : public ::testing::Test {
  protected:
    void SetUp() override { zt::log_clear(); }
};

TEST_F(UniqueFdTest, ResetToTheHeldDescriptorKeepsItOpen) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        zanthe::UniqueFd owner(fd);
        owner.reset(fd);
        EXPECT_EQ(owner.get(), fd);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));  // closed once, by the owner's end
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(UniqueFdTest, AFailedCloseIsLoggedAndTheNumberReleased) {
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    zanthe::UniqueFd owner(first);
    ASSERT_EQ(close(first), 0);  // closed behind the owner's back
    owner.reset(second);         // reset closes the one held before
    EXPECT_EQ(owner.get(), second);
    ASSERT_EQ(close(second), 0);
    { zanthe::UniqueFd gone(owner.release()); }  // and so does the end of an owner
    const std::string first_line = "libzanthe: Failed to close file descriptor " +
                                   std::to_string(first) + ": Bad file descriptor\n";
    const std::string second_line = "libzanthe: Failed to close file descriptor " +
                                    std::to_string(second) + ": Bad file descriptor\n";
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{{LOG_ERR, first_line}, {LOG_ERR, second_line}}));
    EXPECT_EQ(owner.get(), zanthe::NO_FD);
}

// close() gives the result to callers that report it with a message of their
// own, so it logs nothing itself.
TEST_F(UniqueFdTest, CloseReportsTheFailureWithoutAMessage) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    zanthe::UniqueFd owner(fd);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(owner.close(), -1);
    EXPECT_EQ(owner.get(), zanthe::NO_FD);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_TRUE(zt::log_lines().empty());
}

}  // namespace
