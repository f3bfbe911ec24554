// Running the project's programs (tools, examples) from a test, and reading
// the files they wrote.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "zanthe_test.hpp"

// The caller's entries come first: when a name appears twice, a lookup from the front, as glibc's
// getenv does, finds the caller's value before the inherited one.
extern char **environ;

namespace zt {

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun run_program(const std::vector<std::string> &args,
                       const std::vector<std::string> &extra_env) {
    ProgramRun run;
    if (args.empty()) {
        return run;
    }
    std::vector<std::string> env = extra_env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    std::vector<std::string> argv_text = args;
    std::vector<char *> argv, envp;
    for (std::string &arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    for (std::string &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // Files rather than pipes: a program that writes much to both streams
    // cannot block on either.
    const std::string out_path = scratch_dir() + "/program.out";
    const std::string err_path = scratch_dir() + "/program.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = file_bytes(out_path);
    run.err = file_bytes(err_path);
    return run;
}

}  // namespace zt
