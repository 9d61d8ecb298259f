// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The manual page: it renders with man without warnings, its options read
// exactly as the program's help text, and the installed page names the
// data directory of the build.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

bool contains_line(const std::vector<std::string> &lines, const std::string &l)
{
    for (auto &x : lines)
        if (x == l) return true;
    return false;
}

TEST(ManPage, RendersWithoutWarningsAndListsTheHelpTextsOptions)
{
    ASSERT_EQ(system("command -v man >/dev/null"), 0) << "man (package man-db) is needed";
    vt::Proc man({"man", "--warnings", "-l", MAN_SOURCE}, {"MANWIDTH=80", "LC_ALL=C", "MAN_KEEP_FORMATTING="});
    ASSERT_EQ(man.wait(), 0) << man.err();
    EXPECT_EQ(man.err(), "");
    std::vector<std::string> page = lines_of(man.out());
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0].substr(0, 13), "VOMRA-TARN(1)");

    vt::Proc help({vt::program_path(), "-h"}, {"DISPLAY=:999999"});
    ASSERT_EQ(help.wait(), 1);
    int options = 0;
    for (auto &l : lines_of(help.err())) {
        if (l.rfind("  -", 0) != 0) continue;
        options++;
        // The page indents by 7 where the help text indents by 2; the
        // descriptions start in the same column.
        EXPECT_TRUE(contains_line(page, "     " + l)) << "not in the page: " << l;
    }
    EXPECT_EQ(options, 6);
}

TEST(ManPage, InstalledPageNamesTheConfiguredDataDirectory)
{
    std::ifstream f(MAN_BUILT);
    std::stringstream ss;
    ss << f.rdbuf();
    for (const char *pic : {"parsect.png", "redvomra.png", "hmeter0.png", "hmeter1.png"})
        EXPECT_NE(ss.str().find(std::string(MAN_DATA_DIR) + "/" + pic), std::string::npos) << pic;
}

}  // namespace
