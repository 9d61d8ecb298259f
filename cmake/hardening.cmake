# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

# Hardening of the optimised builds, as a distribution builds its packages:
# stack protector and stack clash checks, control-flow protection, fortified
# libc calls, and a linker that resolves everything at start and leaves the
# relocations read-only. Debug builds do without (fortifying needs the
# optimiser), and so do the sanitizer builds, whose instrumentation these
# flags get in the way of.
include(CheckCXXCompilerFlag)

set(vomra_hardening -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
check_cxx_compiler_flag(-fstack-clash-protection VOMRA_HAVE_STACK_CLASH)
if(VOMRA_HAVE_STACK_CLASH)
  list(APPEND vomra_hardening -fstack-clash-protection)
endif()
# Control-flow protection: CET on x86, branch protection on arm64; a target
# with neither goes without.
check_cxx_compiler_flag(-fcf-protection VOMRA_HAVE_CF_PROTECTION)
check_cxx_compiler_flag(-mbranch-protection=standard VOMRA_HAVE_BRANCH_PROTECTION)
if(VOMRA_HAVE_CF_PROTECTION)
  list(APPEND vomra_hardening -fcf-protection)
elseif(VOMRA_HAVE_BRANCH_PROTECTION)
  list(APPEND vomra_hardening -mbranch-protection=standard)
endif()

if(NOT VOMRA_SANITIZE)
  set(vomra_optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
  add_compile_options("$<${vomra_optimised}:${vomra_hardening}>")
  add_link_options("$<${vomra_optimised}:LINKER:-z,relro,-z,now>")
endif()
