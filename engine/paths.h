// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The engine's vector paths, one translation unit each, between which
// Tarnex and Tpinterp choose at setup. VT_HAVE_AVX2_PATH is set by the
// build where the AVX2 units are compiled (x86-64).
#ifndef VOMRA_ENGINE_PATHS_H
#define VOMRA_ENGINE_PATHS_H

#ifndef VT_HAVE_AVX2_PATH
#define VT_HAVE_AVX2_PATH 0
#endif

class Tarnex;
class Tpinterp;

namespace vt_paths {

void run_sse2(Tarnex &e, int frames, float *const *data);
#if VT_HAVE_AVX2_PATH
void run_avx2(Tarnex &e, int frames, float *const *data);
float channel_peak_avx2(Tpinterp &f, int c, int k, float needed, bool fetched);
#endif

} // namespace vt_paths

#endif
