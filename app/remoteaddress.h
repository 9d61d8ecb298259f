// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Where the OSC remote listens, from the resources ".oscPort" (a UDP
// port; no remote without it) and ".oscAddress" (a numeric address of
// this machine, 127.0.0.1 unless it is given), and whom it hears there.

#ifndef VOMRA_APP_REMOTEADDRESS_H
#define VOMRA_APP_REMOTEADDRESS_H

#include "app/oscsocket.h"
#include "platform/brenix.h"

// False when there is to be no remote: no ".oscPort", or one that is no
// port (said on stderr). An ".oscAddress" that is no numeric address is
// said on stderr, and the remote listens on 127.0.0.1.
bool read_osc_address(const X_resman &resman, OscAddress &listen);

// On a loopback address the remote hears only senders at that same
// address, programs of this machine; on any other address (one of a
// network, or every address: 0.0.0.0, ::) whoever reaches it.
bool osc_hears(const OscAddress &listen, const OscAddress &sender);

#endif
