// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The systemd user unit as this build makes it: systemd's own checker
// takes it, and it starts the program without its window. The check needs
// the program and the manual page where the unit names them, so they are
// put into a prefix of the test's own; the package test checks the unit
// as the package installs it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/textfile.h"

namespace {

// systemd-analyze verify on a user unit, with what it said.
int verify(const std::string &unit, const std::string &man_dir, std::string &said)
{
    vt::TempTree runtime;
    chmod(runtime.root().c_str(), 0700);
    vt::Proc p({"systemd-analyze", "--user", "verify", unit},
               {"XDG_RUNTIME_DIR=" + runtime.root().string(), "MANPATH=" + man_dir});
    int status = p.wait();
    said = p.out() + p.err();
    return status;
}

TEST(Service, SystemdTakesTheUnitThatStartsTheProgramWithoutAWindow)
{
    if (system("command -v systemd-analyze >/dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze (package systemd) is not installed";
    const std::string built = vt::read_file(SERVICE_BUILT);
    ASSERT_FALSE(built.empty()) << SERVICE_BUILT;
    const std::string exec = "ExecStart=" SERVICE_BINDIR "/vomra-tarn -nogui\n";
    ASSERT_NE(built.find("\n" + exec), std::string::npos) << built;

    vt::TempTree prefix;
    std::filesystem::create_directories(prefix.root() / "bin");
    std::filesystem::create_symlink(vt::program_path(), prefix.root() / "bin/vomra-tarn");
    prefix.write("share/man/man1/vomra-tarn.1", vt::read_file(MAN_BUILT));
    std::string unit = built;
    for (size_t at; (at = unit.find(SERVICE_BINDIR "/")) != std::string::npos;)
        unit.replace(at, sizeof(SERVICE_BINDIR) - 1, (prefix.root() / "bin").string());
    prefix.write("vomra-tarn.service", unit);

    std::string said;
    EXPECT_EQ(verify((prefix.root() / "vomra-tarn.service").string(),
                     (prefix.root() / "share/man").string(), said),
              0)
        << said;
    EXPECT_EQ(said, "");

    // What the checker finds wrong, it says: a unit that names no program.
    prefix.write("broken.service", "[Service]\nExecStart=" + (prefix.root() / "none").string() +
                                       "\n");
    EXPECT_NE(verify((prefix.root() / "broken.service").string(), "", said), 0);
    EXPECT_NE(said.find("is not executable"), std::string::npos) << said;
}

}  // namespace
