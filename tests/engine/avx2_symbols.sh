#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers
#
# avx2_symbols.sh OBJECT...: fails unless the objects define no global or
# weak symbol other than the AVX2 path's entry points.
set -e
[ $# -gt 0 ] || { echo "avx2_symbols.sh: no objects" >&2; exit 2; }
syms=$(nm -C --defined-only -g "$@" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  */, ""); print }')
echo "$syms"
echo "$syms" | grep -q '^vt_paths::run_avx2(' || { echo "avx2_symbols.sh: no run_avx2" >&2; exit 1; }
others=$(echo "$syms" | grep -v -e '^vt_paths::run_avx2(' -e '^vt_paths::channel_peak_avx2(' || true)
[ -z "$others" ] || { echo "avx2_symbols.sh: the AVX2 units also define: $others" >&2; exit 1; }
