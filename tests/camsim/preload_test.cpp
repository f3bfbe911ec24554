// Other programs on the same driver: one started with LD_PRELOAD, and the
// snapshot tool.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "driver_fixture.hpp"
#include "zanthe_test.hpp"

// POSIX leaves it to the program to declare this.
extern char **environ;

namespace camtest {
namespace {

// Runs a program with extra environment entries; returns its exit status
// and what it printed.
int run(std::vector<std::string> argv, std::vector<std::string> env, std::string *output) {
    // Inherited entries go behind the given ones, so a lookup that stops at the first match finds
    // the given value.
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // These hold pointers into the strings of argv and env, so neither vector may change from here
    // until the spawn. Both lists must end in a null pointer.
    std::vector<char *> args, envp;
    for (std::string &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the read would never see the end of
    // the output.
    close(pipe_fds[1]);
    char buffer[256];
    ssize_t n;
    // The output is drained before waiting for the child. In the other order, a child that filled
    // the pipe would block while the parent waited for it to exit.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        output->append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    // Checked only after both pipe ends are closed, so a failed spawn leaks neither.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as 128 plus its number, so signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using PreloadTest = DriverTest;

TEST_F(PreloadTest, AnyProgramRunsOnTheDriverThroughPreload) {
    std::string output;
    // Without the driver the program finds no camera.
    EXPECT_EQ(run({CAMSIM_PROBE}, {}, &output), 1);
    // The helper appends to the string, and the id is parsed from its start.
    output.clear();
    ASSERT_EQ(run({CAMSIM_PROBE}, {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD}, &output), 0);
    const uint32_t id = static_cast<uint32_t>(std::stoul(output));
    camsim_overlay_info info{};
    // The probe has already exited, yet its overlay is visible from this process: the driver's
    // state is shared and outlives the program that made it.
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.submit_count, 1u);
    uint32_t map[8];
    ASSERT_EQ(camsim_visible_map_get(4, map, 8), 1);
    EXPECT_EQ(map[0], id);
    std::vector<uint32_t> frame(64 * 64);
    ASSERT_EQ(camsim_compose_frame(0, 4, 64, 64, frame.data()), 0);
    // Opposite corners of the 2 x 2 square at (10, 20): pixels (10, 20) and (11, 21).
    EXPECT_EQ(frame[20 * 64 + 10], 0xff00ff00u);
    EXPECT_EQ(frame[21 * 64 + 11], 0xff00ff00u);
}

#ifdef CAMSNAP
TEST_F(PreloadTest, SnapshotToolWritesTheCurrentFrame) {
    std::string output;
    ASSERT_EQ(run({CAMSIM_PROBE}, {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD}, &output), 0);
    const std::string path = zt::scratch_dir() + "/frame.png";
    ASSERT_EQ(run({CAMSNAP, "-c", "0", "-s", "4", "-W", "32", "-H", "24", path}, {}, &output), 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
    image.format = PNG_FORMAT_RGBA;
    // The size macro depends on the format, so the format is set first.
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr), 0);
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 24u);
    // Pixel (10, 20) of a 32-wide image starts at byte (20 x 32 + 10) x 4 = 2600. The 24 rows just
    // reach past the overlay.
    const size_t green = (20 * 32 + 10) * 4;
    EXPECT_EQ(rgba[green], 0);
    EXPECT_EQ(rgba[green + 1], 0xff);
    EXPECT_EQ(rgba[green + 3], 0xff);
    // A zero width and a missing output path both end with exit status 2.
    EXPECT_EQ(run({CAMSNAP, "-W", "0", path}, {}, &output), 2);
    EXPECT_EQ(run({CAMSNAP}, {}, &output), 2);
}
#endif

}  // namespace
}  // namespace camtest
