// Every example client runs to its end on the simulated camera, says what
// the driver made, and leaves no overlay behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "zanthe.h"
#include "zanthe_test.hpp"

extern char **environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run(std::vector<std::string> args) {
    std::vector<std::string> env{std::string("LD_PRELOAD=") + CAMSIM_PRELOAD};
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    std::vector<char *> argv, envp;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        outcome.out.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

class ExamplesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(camsim_reset(), 0); }
    void TearDown() override {
        // Every example destroys what it made and removes the tables.
        EXPECT_EQ(camsim_overlay_count(), 0u);
        EXPECT_NE(access("/dev/shm/ovl_table", F_OK), 0);
    }
};

TEST_F(ExamplesTest, QuickStartDrawsMovesAndResizesARawOverlay) {
    const Outcome o = run({QUICK_START});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "libzanthe " + std::string(overlay_version_string()) +
                         "\n"
                         "overlay 1: 640x360, 921600 bytes a buffer\n"
                         "drew 640x360, pitch 2560, 921600 bytes\n"
                         "resized: 460800 bytes a buffer\n"
                         "drew 320x360, pitch 1280, 460800 bytes\n");
    // Two driver overlays (the first and the resized one), one buffer
    // submitted into each, both destroyed.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 2u);
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), 2u);
}

TEST_F(ExamplesTest, TextClockIsDrawnAgainEverySecond) {
    const Outcome o = run({TEXT_CLOCK, "1"});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.rfind("clock 1: ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("x61 pixels\n"), std::string::npos) << o.out;
    // Drawn at creation and again at the update.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_SUBMIT), 2u);
    EXPECT_EQ(run({TEXT_CLOCK, "-1"}).status, 2);
}

TEST_F(ExamplesTest, PictureTakesItsSizeFromTheFile) {
    const struct {
        const char *path;
        int status;
        const char *out;
    } cases[] = {
        {SAMPLE_PICTURE, 0, "picture 1: 192x64 pixels, plain\n"},
        {SAMPLE_SCALABLE, 0, "picture 1: 192x64 pixels, scalable\n"},
        {"/no/such/picture.ovl", 1, ""},
    };
    for (const auto &c : cases) {
        const Outcome o = run({PICTURE, c.path});
        EXPECT_EQ(o.status, c.status) << c.path;
        EXPECT_EQ(o.out, c.out) << c.path;
    }
    // Stream pictures get their driver overlays from the encoder, not here.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_CREATE), 0u);
}

TEST_F(ExamplesTest, CanvasAddsShowsEditsAndRemovesTexts) {
    const Outcome o = run({CANVAS});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out,
              "canvas 1: items 1 and 2, 2 in all\n"
              "after the edits: 1 in all\n");
}

}  // namespace
