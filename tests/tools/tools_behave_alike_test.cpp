// Every tool answers -h/--help on standard output, --version with the
// library's version, and a bad command line with exit status 2 and a
// message on standard error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zanthe_test.hpp"

namespace {

// `name` is what the tool must call itself in its messages, and `path` is what gets started.
struct Tool {
    const char *name;
    const char *path;
};
// The macro supplies the initialisers, so a tool added there is covered by each loop below without
// a change here.
const Tool kTools[] = {ZANTHE_TOOLS};

// Takes `args` by value because the program's path is inserted in front as the first argument. A
// tool that cannot be started gives a negative status, reported without ending the loop over the
// others.
zt::ProgramRun run(const char *path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    const zt::ProgramRun o = zt::run_program(args);
    EXPECT_GE(o.status, 0) << "cannot start " << path;
    return o;
}

bool starts_with(const std::string &text, const std::string &prefix) {
    // A text shorter than the prefix compares unequal, so empty output gives false rather than an
    // exception.
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ToolsBehaveAlike, HelpGoesToStandardOutput) {
    for (const Tool &tool : kTools) {
        for (const char *flag : {"-h", "--help"}) {
            const zt::ProgramRun o = run(tool.path, {flag});
            EXPECT_EQ(o.status, 0) << tool.name << " " << flag;
            EXPECT_TRUE(starts_with(o.out, std::string("usage: ") + tool.name + " "))
                << tool.name << " " << flag << ": " << o.out;
            EXPECT_NE(o.out.find("--help"), std::string::npos) << tool.name;
            EXPECT_NE(o.out.find("--version"), std::string::npos) << tool.name;
            // Help that was asked for is a result, not an error, hence status 0 and nothing at all
            // on standard error.
            EXPECT_EQ(o.err, "") << tool.name << " " << flag;
        }
    }
}

TEST(ToolsBehaveAlike, VersionIsTheLibrarys) {
    for (const Tool &tool : kTools) {
        const zt::ProgramRun o = run(tool.path, {"--version"});
        EXPECT_EQ(o.status, 0) << tool.name;
        // The adjacent literals are joined at compile time, so the version macro must expand to a
        // string literal. The whole output is compared, so an extra line would fail.
        EXPECT_EQ(o.out, std::string(tool.name) + " (libzanthe) " ZANTHE_PROJECT_VERSION "\n");
        EXPECT_EQ(o.err, "") << tool.name;
    }
}

TEST(ToolsBehaveAlike, BadCommandLinesExitTwoWithAMessage) {
    for (const Tool &tool : kTools) {
        const zt::ProgramRun unknown = run(tool.path, {"--no-such-option"});
        EXPECT_EQ(unknown.status, 2) << tool.name;
        // Only the beginning is fixed, since the "Try ... --help" hint checked next follows in the
        // same output.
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
    // 4294967297 is 2^32 + 1 and would pass as height 1 if cut to 32 bits. "-5" after --width must
    // be taken as its value, not as another option. "1x1" is a size in itself; that case fails
    // because --bound is given without --stream.
    const struct {
        const char *tool;
        std::vector<std::string> args;
        // Ends before the text that explains the allowed values, so it is matched as a prefix.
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
        // Cases name their tool, and the path is looked up in kTools.
        const Tool *tool = nullptr;
        for (const Tool &t : kTools) {
            if (std::string(t.name) == c.tool) {
                tool = &t;
            }
        }
        // Fatal, because a name missing from kTools would leave a null pointer to be dereferenced
        // on the next line.
        ASSERT_NE(tool, nullptr) << c.tool;
        const zt::ProgramRun o = run(tool->path, c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_TRUE(starts_with(o.err, c.message)) << o.err;
    }
}

}  // namespace
