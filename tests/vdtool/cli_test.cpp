// The program's frame, run as the built binary: help and version, GNU-style
// options in either spelling and anywhere, host paths with spaces, and the
// exit codes with one line on standard error for every error.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vdtool/support.h"

#ifndef VD_VERSION
#error "VD_VERSION comes from the build"
#endif

namespace {

using vdtest::runBinary;

TEST(VdtoolCommandLine, VersionIsTheBuildsOne) {
    const vdtest::Run run = runBinary({"--version"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, std::string("vdtool (vdtools) ") + VD_VERSION + "\n");
}

TEST(VdtoolCommandLine, HelpForTheToolAndEachCommand) {
    const vdtest::Run tool = runBinary({"--help"});
    EXPECT_EQ(tool.code, 0);
    EXPECT_EQ(tool.out.rfind("usage: vdtool COMMAND", 0), 0u);
    for (const char* command : {"info", "check", "map"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos);
        const vdtest::Run help = runBinary({command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string("usage: vdtool ") + command + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("  --help "), std::string::npos);
    }
    EXPECT_NE(runBinary({"map", "--help"}).out.find("  --png=MAP.png "), std::string::npos);
}

TEST(VdtoolCommandLine, UsageErrorsAreOneLineAndExitCode2) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{}, "vdtool: no command given (try 'vdtool --help')"},
        {{"frob", "x"}, "vdtool: unknown command 'frob' (try 'vdtool --help')"},
        {{"info"}, "vdtool info: a file is missing (try 'vdtool info --help')"},
        {{"info", "a", "b"}, "vdtool info: too many files ('b') (try 'vdtool info --help')"},
        {{"info", "--json=yes", "a"}, "vdtool info: option '--json' takes no value (try 'vdtool info --help')"},
        {{"map", "a", "--svg"}, "vdtool map: option '--svg' needs a value (MAP.svg) (try 'vdtool map --help')"},
        {{"map", "a", "--svg="}, "vdtool map: option '--svg' needs a value (MAP.svg) (try 'vdtool map --help')"},
        {{"check", "--svg=x", "a"}, "vdtool check: unknown option '--svg' (try 'vdtool check --help')"},
        {{"check", "-x", "a"},
         "vdtool check: unknown option '-x' (options are spelled --name) (try 'vdtool check --help')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const vdtest::Run run = runBinary(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(c.error) + "\n");
    }
}

TEST(VdtoolCommandLine, PathsWithSpacesAndOptionsInEitherSpelling) {
    vdtest::Folder folder;
    const std::string disk = folder.write("my copy.dsk", vdtest::everyStateVirtualDisk());
    const std::string svg = folder.path("the map.svg"), png = folder.path("-the map.png");
    // `--svg VALUE` after the file, `--png=VALUE` before it; a value may begin with '-'.
    const vdtest::Run run = runBinary({"map", "--png=" + png, disk, "--svg", svg});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::file_size(svg) > 0);
    EXPECT_TRUE(std::filesystem::file_size(png) > 0);
    // After `--` a word that looks like an option is a file.
    const std::string dashed = folder.write("--odd.dsk", vdtest::everyStateVirtualDisk());
    const vdtest::Run info = runBinary({"info", "--", dashed});
    EXPECT_EQ(info.code, 0) << info.err;
}

TEST(VdtoolCommandLine, ExitCodesOfCheck) {
    vdtest::Folder folder;
    vdtest::Bytes one(8704 + 256, 0xFF);
    one[0] = 0, one[1] = 1, one[2] = 0x80;  // track 0, sector 1, double density
    const std::string clean = folder.write("clean.dsk", one);
    const std::string bad = folder.write("bad.dsk", vdtest::everyStateVirtualDisk());
    EXPECT_EQ(runBinary({"check", clean}).code, 0);
    const vdtest::Run findings = runBinary({"check", bad});
    EXPECT_EQ(findings.code, 6);
    EXPECT_EQ(findings.err, "");
    const vdtest::Run absent = runBinary({"check", folder.path("absent.dsk")});
    EXPECT_EQ(absent.code, 2);
    EXPECT_EQ(absent.err, "vdtool check: " + folder.path("absent.dsk") + ": cannot open: No such file or directory\n");
}

TEST(VdtoolCommandLine, OutputThatCannotBeWrittenIsAnError) {
    vdtest::Folder folder;
    const std::string disk = folder.write("disk.dsk", vdtest::everyStateVirtualDisk());
    const vdtest::Run run = runBinary({"info", disk}, {}, vdtest::Output::FullDisk);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "vdtool: standard output: cannot write\n");
}

}  // namespace
