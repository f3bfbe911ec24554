// Every tool answers -h/--help on standard output, --version with the
// library's version, takes -v/--verbose, and answers a bad command line with
// exit status 2 and a message on standard error.
#include <png.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zanthe_test.hpp"

namespace {

// Starts the tools as separate programs and compares exit status, standard output and standard
// error with what is expected. Tests of common behaviour loop over the table of tools, so they
// hold for each entry; tests of particular options pick a tool by name through path_of. Both kinds
// start it through run, and messages are compared with the name in the table, which must therefore
// be the one the tool prints.
struct Tool {
    const char *name;
    const char *path;
};
// The macro must expand to brace-enclosed pairs of name and path. A pair added there is covered by
// the looping tests with no change here.
const Tool kTools[] = {ZANTHE_TOOLS};

// The arguments are taken by value, so putting the path in front changes only this copy. A
// negative status counts as a failed start; the expectation does not return early, so the caller's
// checks still run.
zt::ProgramRun run(const char *path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    const zt::ProgramRun o = zt::run_program(args);
    EXPECT_GE(o.status, 0) << "cannot start " << path;
    return o;
}

// An unknown name fails the test but still yields a non-null pointer, because run makes a
// std::string from it and a null pointer there is undefined behaviour.
const char *path_of(const std::string &name) {
    for (const Tool &tool : kTools) {
        if (name == tool.name) {
            return tool.path;
        }
    }
    ADD_FAILURE() << "no tool " << name;
    return "";
}

// compare cuts the range to the text's length, so a text shorter than the prefix is simply unequal
// and nothing throws.
bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ToolsBehaveAlike, HelpGoesToStandardOutput) {
    for (const Tool &tool : kTools) {
        for (const char *flag : {"-h", "--help"}) {
            const zt::ProgramRun o = run(tool.path, {flag});
            EXPECT_EQ(o.status, 0) << tool.name << " " << flag;
            // The space after the name keeps a longer name that begins the same way from matching.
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
        const zt::ProgramRun o = run(tool.path, {"--version"});
        EXPECT_EQ(o.status, 0) << tool.name;
        EXPECT_EQ(o.out, std::string(tool.name) + " (libzanthe) " ZANTHE_PROJECT_VERSION "\n");
        EXPECT_EQ(o.err, "") << tool.name;
    }
}

// -v and --verbose are taken by every tool of tools/, and their help tells
// them.
TEST(ToolsBehaveAlike, VerboseIsTakenByEveryTool) {
    for (const Tool &tool : kTools) {
        // The leading and trailing spaces match the option's own row in the help, not a mention of
        // it in a sentence.
        EXPECT_NE(run(tool.path, {"--help"}).out.find("  -v, --verbose "), std::string::npos)
            << tool.name;
        for (const char *flag : {"-v", "--verbose"}) {
            // With --version behind it the flag needs no operands, and the output is known
            // exactly: being verbose must add nothing to it.
            const zt::ProgramRun o = run(tool.path, {flag, "--version"});
            EXPECT_EQ(o.status, 0) << tool.name << " " << flag << ": " << o.err;
            EXPECT_EQ(o.out, std::string(tool.name) + " (libzanthe) " ZANTHE_PROJECT_VERSION "\n");
        }
    }
}

TEST(ToolsBehaveAlike, BadCommandLinesExitTwoWithAMessage) {
    for (const Tool &tool : kTools) {
        const zt::ProgramRun unknown = run(tool.path, {"--no-such-option"});
        EXPECT_EQ(unknown.status, 2) << tool.name;
        // Only the beginning is compared, since the hint checked next follows in the same output.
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
    // The messages stop after the part that matters, and name the long option even when the short
    // one was given (-W is reported as --width). 4294967297 is 2^32 + 1, which would wrap to an
    // acceptable height of 1. No input file is made at `out`, so a tool has to judge its options
    // before it complains about the input.
    const struct {
        const char *tool;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"camsnap", {"-W", "100000", out}, "camsnap: bad value for --width: '100000'"},
        {"camsnap", {"--height=4294967297", out}, "camsnap: bad value for --height: '4294967297'"},
        {"camsnap", {"-c", "16", out}, "camsnap: bad value for --channel: '16'"},
        {"camsnap", {"--width", "-5", out}, "camsnap: bad value for --width: '-5'"},
        {"camsnap", {"--size", "100000x10", out}, "camsnap: bad value for --size: '100000x10'"},
        {"png2ovl", {"--scalable", "70000x10", out, out}, "png2ovl: bad value for --scalable"},
        {"png2ovl", {"--scalable", "--size", "0x10", out, out}, "png2ovl: bad value for --size"},
        {"png2ovl", {"--size", "10x10", out, out}, "png2ovl: --size goes with --scalable"},
        {"ovl2png", {"--size", "99999x99999", out, out}, "ovl2png: bad value for --size"},
        {"ovl2png", {"--stream", "99999x99999", out, out}, "ovl2png: bad value for --stream"},
        {"ovl2png", {"--bound", "1x1", out, out}, "ovl2png: --bound needs --size"},
    };
    for (const auto &c : cases) {
        const zt::ProgramRun o = run(path_of(c.tool), c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_TRUE(starts_with(o.err, c.message)) << o.err;
    }
}

// The shared spelling (--size WxH) and the older ones a script may use make
// the same files.
TEST(ToolsBehaveAlike, OlderSpellingsMakeTheSameFiles) {
    const std::string dir = zt::scratch_dir();
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    // BGRA is the byte order in memory, so on a little-endian machine each word below reads as
    // 0xAARRGGBB: 0xff0000ff is opaque blue.
    image.format = PNG_FORMAT_BGRA;
    const uint32_t pixels[8] = {0xff0000ff, 0x80ff0000, 0xff00ff00, 0x00000000,
                                0xffffffff, 0x40102030, 0xff000000, 0xc0c0c0c0};
    // A row stride of 0 means rows packed without gaps, here 4 pixels each. The call returns 0 on
    // failure.
    ASSERT_NE(png_image_write_to_file(&image, (dir + "/in.png").c_str(), 0, pixels, 0, nullptr), 0);
    // Spellings are compared only within their group. The second group thereby fixes the default
    // reference size at 1920x1080. Its bare --scalable is followed directly by the input path,
    // which must not be taken for the option's size.
    const struct {
        const char *tool;
        std::vector<std::vector<std::string>> spellings;  // each makes the same file
    } groups[] = {
        {"png2ovl",
         {{"--scalable", "--size", "400x200"},
          {"--size", "400x200", "--scalable"},
          {"--scalable", "400x200"},
          {"--scalable=400x200"},
          {"-s", "400x200"}}},
        {"png2ovl", {{"--scalable"}, {"--scalable", "--size", "1920x1080"}}},
        {"ovl2png", {{"--size", "200x100"}, {"--stream", "200x100"}, {"-s", "200x100"}}},
    };
    // Made before the loop because the ovl2png group reads it as input.
    const std::string scalable = dir + "/scalable.ovl";
    ASSERT_EQ(
        run(path_of("png2ovl"), {"--scalable", "--size", "400x200", dir + "/in.png", scalable})
            .status,
        0);
    for (const auto &group : groups) {
        const bool to_png = std::string(group.tool) == "ovl2png";
        std::string first;
        for (const std::vector<std::string> &spelling : group.spellings) {
            // Each spelling writes to the same path, so the bytes are read back before the next
            // run replaces them.
            const std::string out = dir + "/out";
            std::vector<std::string> args = spelling;
            args.push_back(to_png ? scalable : dir + "/in.png");
            args.push_back(out);
            const zt::ProgramRun o = run(path_of(group.tool), args);
            ASSERT_EQ(o.status, 0) << group.tool << " " << spelling[0] << ": " << o.err;
            const std::string bytes = zt::file_bytes(out);
            ASSERT_FALSE(bytes.empty());
            // The group's first spelling becomes the reference for the rest. As empty files were
            // refused just above, an empty `first` can only mean that none has been kept yet.
            if (first.empty()) {
                first = bytes;
            }
            EXPECT_EQ(bytes, first) << group.tool << " " << spelling[0] << " " << spelling.size();
        }
    }
    // The reference size lands in the header (bytes 12..15, little-endian).
    EXPECT_EQ(zt::file_bytes(scalable).substr(12, 4), std::string("\x90\x01\xc8\x00", 4));
}

}  // namespace
