// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Where the pictures go: under the install prefix, <prefix>/share/vomra-tarn,
// unless VOMRA_DATA_DIR names a directory of its own. The program and the
// plugins' window look where the install puts them. Seen in freshly
// configured build trees: the install script and the compile commands.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/textfile.h"

namespace {

// The value of a -D definition a source of the tree is compiled with
// (unquoted), or "".
std::string definition(const std::string &db, const std::string &source, const std::string &name)
{
    size_t at = db.find("\"file\": \"" + source + "\"");
    if (at == std::string::npos) return "";
    size_t cmd = db.rfind("\"command\": \"", at);
    std::string command = db.substr(cmd, at - cmd);
    size_t def = command.find("-D" + name + "=");
    if (def == std::string::npos) return "";
    size_t end = command.find(' ', def);
    std::string value;
    for (char ch : command.substr(def + name.size() + 3, end - def - name.size() - 3))
        if (ch != '\\' && ch != '"') value += ch;
    return value;
}

TEST(DataDir, FollowsThePrefixUnlessGiven)
{
    struct Case {
        const char *prefix;
        const char *data_dir;   // -DVOMRA_DATA_DIR, if any
        const char *pictures;   // where they are installed and looked for
        const char *from_bundle;
    } cases[] = {
        {"/home/user/.local", nullptr, "/home/user/.local/share/vomra-tarn", "../../../share/vomra-tarn"},
        {"/usr", nullptr, "/usr/share/vomra-tarn", "../../../share/vomra-tarn"},
        {"/home/user/.local", "/opt/pictures", "/opt/pictures", "/opt/pictures"},
    };
    vt::TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + (c.data_dir ? c.data_dir : ""));
        const std::string dir = (tree.root() / std::to_string(n++)).string();
        std::string cmd = "'" DATA_DIR_CMAKE "' -G 'Unix Makefiles' -S '" DATA_DIR_SOURCE "' -B '" +
                          dir + "' -DCMAKE_INSTALL_PREFIX=" + c.prefix +
                          (c.data_dir ? std::string(" -DVOMRA_DATA_DIR=") + c.data_dir : "") +
                          " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVOMRA_BUILD_TESTS=OFF"
                          " -DVOMRA_BUILD_BENCH=OFF >'" + dir + ".log' 2>&1";
        int st = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << vt::read_file(dir + ".log");

        // The pictures, those four times as large among them.
        const std::string install = vt::read_file(dir + "/share/cmake_install.cmake");
        const std::string dest = std::string("file(INSTALL DESTINATION \"") + c.pictures + "\"";
        size_t at = install.find(dest);
        ASSERT_NE(at, std::string::npos) << install;
        for (const char *pic : {"parsect.png", "hmeter1.png", "parsect@4x.png", "hmeter1@4x.png"})
            EXPECT_NE(install.find(std::string("/share/") + pic, at), std::string::npos) << pic;

        const std::string db = vt::read_file(dir + "/compile_commands.json");
        EXPECT_EQ(definition(db, DATA_DIR_SOURCE "/gui/datadir.cc", "VOMRA_DATA_DIR"), c.pictures);
        EXPECT_EQ(definition(db, DATA_DIR_SOURCE "/lv2/lv2ui.cc", "VOMRA_UI_PICTURES"), c.from_bundle);
    }
}

}  // namespace
