// Every tool answers -h/--help on standard output, --version with the
// library's version, and a bad command line with exit status 2 and a
// message on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zanthe_test.hpp"

extern char **environ;

namespace {

struct Tool {
    const char *name;
    const char *path;
};
const Tool kTools[] = {ZANTHE_TOOLS};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Outcome run(const char *path, std::vector<std::string> args) {
    const std::string dir = zt::scratch_dir();
    const std::string out_path = dir + "/tool.out", err_path = dir + "/tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char *> argv{const_cast<char *>(path)};
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << path;
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    return outcome;
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ToolsBehaveAlike, HelpGoesToStandardOutput) {
    for (const Tool &tool : kTools) {
        for (const char *flag : {"-h", "--help"}) {
            const Outcome o = run(tool.path, {flag});
            EXPECT_EQ(o.status, 0) << tool.name << " " << flag;
            EXPECT_TRUE(starts_with(o.out, std::string("usage: ") + tool.name + " "))
                << tool.name << " " << flag << ": " << o.out;
            EXPECT_NE(o.out.find("--help"), std::string::npos) << tool.name;
            EXPECT_NE(o.out.find("--version"), std::string::npos) << tool.name;
            EXPECT_EQ(o.err, "") << tool.name << " " << flag;
        }
    }
}

TEST(ToolsBehaveAlike, VersionIsTheLibrarys) {
    for (const Tool &tool : kTools) {
        const Outcome o = run(tool.path, {"--version"});
        EXPECT_EQ(o.status, 0) << tool.name;
        EXPECT_EQ(o.out, std::string(tool.name) + " (libzanthe) " ZANTHE_PROJECT_VERSION "\n");
        EXPECT_EQ(o.err, "") << tool.name;
    }
}

TEST(ToolsBehaveAlike, BadCommandLinesExitTwoWithAMessage) {
    for (const Tool &tool : kTools) {
        const Outcome unknown = run(tool.path, {"--no-such-option"});
        EXPECT_EQ(unknown.status, 2) << tool.name;
        EXPECT_TRUE(starts_with(unknown.err,
                                std::string(tool.name) + ": unknown option '--no-such-option'\n"))
            << unknown.err;
        EXPECT_NE(unknown.err.find("Try '" + std::string(tool.name) + " --help'"),
                  std::string::npos)
            << unknown.err;
        EXPECT_EQ(unknown.out, "") << tool.name;
    }
}

TEST(ToolsBehaveAlike, AbsurdSizesAreRefusedByName) {
    const std::string out = zt::scratch_dir() + "/x";
    const struct {
        const char *tool;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"camsnap", {"-W", "100000", out}, "camsnap: bad value for --width: '100000'"},
        {"camsnap", {"--height=4294967297", out}, "camsnap: bad value for --height: '4294967297'"},
        {"camsnap", {"-c", "16", out}, "camsnap: bad value for --channel: '16'"},
        {"camsnap", {"--width", "-5", out}, "camsnap: bad value for --width: '-5'"},
        {"png2ovl", {"--scalable", "70000x10", out, out}, "png2ovl: bad value for --scalable"},
        {"ovl2png", {"--stream", "99999x99999", out, out}, "ovl2png: bad value for --stream"},
        {"ovl2png", {"--bound", "1x1", out, out}, "ovl2png: --bound needs --stream"},
    };
    for (const auto &c : cases) {
        const Tool *tool = nullptr;
        for (const Tool &t : kTools) {
            if (std::string(t.name) == c.tool) {
                tool = &t;
            }
        }
        ASSERT_NE(tool, nullptr) << c.tool;
        const Outcome o = run(tool->path, c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_TRUE(starts_with(o.err, c.message)) << o.err;
    }
}

}  // namespace
