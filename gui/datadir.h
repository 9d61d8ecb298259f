// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Where the program's pictures are installed.

#ifndef VOMRA_GUI_DATADIR_H
#define VOMRA_GUI_DATADIR_H

const char *data_dir();

#endif
