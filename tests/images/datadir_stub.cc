// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/datadir.h"
#include "tests/images/datadir_stub.h"

static std::string test_data_dir = VT_SHARE_DIR;

void set_test_data_dir(const std::string &dir)
{
    test_data_dir = dir;
}

const char *data_dir()
{
    return test_data_dir.c_str();
}
