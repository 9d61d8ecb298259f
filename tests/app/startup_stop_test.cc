// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// SIGINT or SIGTERM at any moment of the start-up under a session manager
// (played by the test, which holds its answers back) stops the program in
// order: status 0, no message, and a wait for the manager ends at once.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/faults/faults.h"
#include "tests/support/nsmserver.h"

namespace {

using vt::NsmServer;

// A stop that waited for open would wait 60 s; this is well short of it,
// and still long enough for any loaded machine.
const double PROMPT_MS = 30000;

bool has_client(jack_client_t *c, const std::string &name)
{
    char *uuid = jack_get_uuid_for_client_name(c, name.c_str());
    jack_free(uuid);
    return uuid != nullptr;
}

TEST(StopWhileStarting, EndsInOrderAtEveryMoment)
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    vt::JackPeer peer(jackd.name(), 1, "vtwatch");
    ft::ResourceFile none("");
    char dir[] = "/tmp/vt-startstop-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct Case {
        NsmServer::Answer answer;
        const char *after;  // the message from the program after which the signal comes
        int sig;
    } cases[] = {
        // Announced; the manager has not answered.
        {NsmServer::SILENT, "/nsm/server/announce", SIGTERM},
        {NsmServer::SILENT, "/nsm/server/announce", SIGINT},
        // Answered; open has not come.
        {NsmServer::LATER, "/nsm/server/announce", SIGTERM},
        {NsmServer::LATER, "/nsm/server/announce", SIGINT},
        // Open answered: the JACK client and the window have just been made.
        {NsmServer::OPEN, "/reply /nsm/client/open", SIGTERM},
        {NsmServer::OPEN, "/reply /nsm/client/open", SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.after) + ", answer " + std::to_string(c.answer) + ", signal " +
                     std::to_string(c.sig));
        const std::string id = "vomra-tarn.nS" + vt::unique_tag();
        const std::string path = std::string(dir) + "/" + id;
        NsmServer srv(c.answer, path, id);
        vt::Proc prog(ft::args({}), {"NSM_URL=" + srv.url(), "JACK_DEFAULT_SERVER=" + jackd.name(),
                                     "XENVIRONMENT=" + none.path, "DISPLAY=" + xvfb.display()});
        ASSERT_NE(srv.wait_message(c.after), "") << prog.err();
        prog.signal(c.sig);
        EXPECT_EQ(prog.wait(PROMPT_MS), 0) << prog.err();
        // The only line: a session opened for the first time has no state.
        std::vector<std::string> said;
        if (c.answer == NsmServer::OPEN)
            said.push_back("No session state at \"" + path + "\" yet: starting afresh.");
        EXPECT_EQ(ft::own_lines(prog.err()), said);
        EXPECT_FALSE(has_client(peer.client(), id));
    }
    rmdir(dir);
}

}  // namespace
