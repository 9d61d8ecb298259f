// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Which builds are hardened: the optimised ones compile every source with
// the stack, control-flow and fortify flags and link with full RELRO; debug
// builds (fortifying needs the optimiser) and sanitizer builds do not. Seen
// in the commands of freshly configured build trees.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Configures the source tree once per entry of a table of build types, compiling nothing, then
// searches the compile and link commands CMake wrote for the hardening flags. Presence is compared
// with the entry's expected value, so a flag leaking into a debug or sanitizer build fails just
// like one missing from an optimised build. The helpers return an empty string when a file or
// entry is absent.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The command line of one source in a compile_commands.json.
std::string compile_command(const std::string &db, const std::string &source)
{
    size_t at = db.find("\"file\": \"" + source + "\"");
    if (at == std::string::npos) return "";
    // Searches backwards because CMake writes an entry's command before its file; the result stops
    // short of the file key.
    size_t cmd = db.rfind("\"command\": \"", at);
    return cmd == std::string::npos ? "" : db.substr(cmd, at - cmd);
}

std::vector<std::string> compile_flags()
{
    std::vector<std::string> f = {"-fstack-protector-strong", "-fstack-clash-protection",
                                  "-D_FORTIFY_SOURCE=2"};
#if defined(__x86_64__) || defined(__i386__)
    f.push_back("-fcf-protection");
#elif defined(__aarch64__)
    f.push_back("-mbranch-protection=standard");
#endif
    return f;
}

struct Build
{
    const char *type;
    const char *sanitize;
    bool hardened;
};

TEST(Hardening, OptimisedBuildsOnlyAndNeverSanitized)
{
    const Build builds[] = {
        {"Release", "", true},
        {"RelWithDebInfo", "", true},
        {"MinSizeRel", "", true},
        {"Debug", "", false},
        {"RelWithDebInfo", "address", false},
        {"RelWithDebInfo", "thread", false},
    };
    const std::string source = HARDENING_SOURCE_DIR;
    for (const Build &b : builds) {
        SCOPED_TRACE(std::string(b.type) + " " + b.sanitize);
        // Type and sanitizer together keep the CMake caches apart: RelWithDebInfo and
        // RelWithDebInfoaddress are separate trees.
        std::string dir = std::string(HARDENING_BUILD_DIR) + "/" + b.type + b.sanitize;
        std::string cmd = "mkdir -p '" + dir + "' && '" HARDENING_CMAKE "' -G 'Unix Makefiles' -S '" +
                          source + "' -B '" + dir +
                          "' -DCMAKE_BUILD_TYPE=" + b.type + " -DVOMRA_SANITIZE=" + b.sanitize +
                          " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVOMRA_BUILD_TESTS=OFF"
                          " -DVOMRA_BUILD_BENCH=OFF >'" + dir + ".log' 2>&1";
        int st = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(dir + ".log");
        std::string db = read_file(dir + "/compile_commands.json");
        for (const char *file : {"/app/main.cc", "/engine/tarnex.cc", "/gui/mainwin.cc"}) {
            std::string compile = compile_command(db, source + file);
            // Must come before the flag search: an empty command contains no flags and would pass
            // for the unhardened builds.
            ASSERT_NE(compile, "") << file << " is not in " << dir << "/compile_commands.json";
            // The spaces match whole arguments only, so "-fcf-protection=none" does not count as
            // "-fcf-protection".
            for (auto &flag : compile_flags())
                EXPECT_EQ(compile.find(" " + flag + " ") != std::string::npos, b.hardened)
                    << file << ": " << flag << "\n" << compile;
        }
        // CMake writes link.txt only for Makefile generators, hence the fixed -G above.
        std::string link = read_file(dir + "/app/CMakeFiles/vomra-tarn.dir/link.txt");
        ASSERT_NE(link, "");
        // Found only as one unbroken argument in this order; splitting it into two -Wl options
        // would fail the hardened builds.
        EXPECT_EQ(link.find("-Wl,-z,relro,-z,now") != std::string::npos, b.hardened) << link;
    }
}

}  // namespace
