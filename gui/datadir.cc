// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "gui/datadir.h"

const char *data_dir()
{
    return VOMRA_DATA_DIR;
}
