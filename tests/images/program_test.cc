// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program with a picture missing from its data directory: it reports
// every picture it could not load and stops before it contacts JACK.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/support.h"

namespace fs = std::filesystem;

TEST(ProgramPictures, AMissingPictureStopsTheProgramBeforeJack)
{
    vt::Xvfb xvfb;
    char tmpl[] = "/tmp/vtprogXXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char *p : {"parsect.png", "redvomra.png", "hmeter0.png"})
        fs::copy_file(vt::data_dir() + "/" + p, dir + "/" + p);

    // The server does not exist: had the program got as far as JACK, it
    // would say so.
    vt::Proc prog({vt::program_path(), "-s", "vt-none-" + vt::unique_tag()},
                  {"VOMRA_TEST_DATA_DIR=" + dir, "DISPLAY=" + xvfb.display()});
    EXPECT_EQ(prog.wait(20000), 1);
    EXPECT_EQ(prog.err(), "Can't open '" + dir + "/hmeter1.png'\n"
                          "Can't load images from '" + dir + "'.\n");
    EXPECT_EQ(prog.out(), "");
    fs::remove_all(dir);
}
