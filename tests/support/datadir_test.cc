// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <stdlib.h>

#include "gui/datadir.h"

const char *data_dir()
{
    const char *d = getenv("VOMRA_TEST_DATA_DIR");
    return d && *d ? d : VOMRA_TEST_SHARE;
}
