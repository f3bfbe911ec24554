// The Node packages of a test's client, installed with `npm ci` from their
// lock file into the build tree once: whichever test process comes first
// installs them, the others wait for it.  Header only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "zanthe_test.hpp"

namespace zt {

// Installs the packages of `dir`'s package-lock.json with `npm` unless the
// same lock file was installed there before.
inline testing::AssertionResult install_node_packages(const std::string &dir,
                                                      const std::string &npm) {
    const int lock = open((dir + "/.install-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) {
        return testing::AssertionFailure() << "cannot open " << dir << "/.install-lock";
    }
    flock(lock, LOCK_EX);
    testing::AssertionResult result = testing::AssertionSuccess();
    const std::string lock_file = file_bytes(dir + "/package-lock.json");
    if (file_bytes(dir + "/.installed-lock") != lock_file || lock_file.empty()) {
        const ProgramRun run = run_program({npm, "ci", "--no-audit", "--no-fund", "--prefix", dir},
                                           {"npm_config_loglevel=error"});
        if (run.status == 0) {
            write_file(dir + "/.installed-lock", lock_file);
        } else {
            result = testing::AssertionFailure() << "npm ci ended with " << run.status << "\n"
                                                 << run.out << run.err;
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return result;
}

}  // namespace zt
