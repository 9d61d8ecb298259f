// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The data directory of the in-process resource tests: set by the test.

#ifndef VOMRA_TESTS_IMAGES_DATADIR_STUB_H
#define VOMRA_TESTS_IMAGES_DATADIR_STUB_H

#include <string>

// What data_dir() returns from now on; the source pictures until set.
void set_test_data_dir(const std::string &dir);

#endif
