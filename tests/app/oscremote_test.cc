// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The OSC remote's protocol on its own, with the time given by the test:
// messages setting the controls, what a sender gets back, subscriptions
// (their meter, the controls' changes, renewal, expiry, the limit), and
// what is ignored and how often that is said.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/remoteaddress.h"
#include "app/osclistener.h"
#include "app/oscremote.h"

namespace {

// Builds an IPv4 address from numeric text, since inet_pton resolves no names. The storage starts
// zeroed, the port goes in network byte order, and len is that of sockaddr_in, because the socket
// calls below need the length of the family in use. Port 0 lets the system pick one when the
// address is bound.
OscAddress peer(const char *ip, int port)
{
    OscAddress p = {};
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&p.sa);
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t) port);
    inet_pton(AF_INET, ip, &a->sin_addr);
    p.len = sizeof(sockaddr_in);
    return p;
}

// Every message sent, as "to path args": "127.0.0.1:5000 /vomra-tarn/input 6".
class RecordingOut : public OscOut
{
public:
    // Turns the message into text at once and neither keeps nor frees m, so what is recorded stays
    // valid after the message is gone.
    void send(const OscAddress &to, const char *path, lo_message m) override
    {
        std::ostringstream s;
        s << to.text() << ' ' << path;
        const char *types = lo_message_get_types(m);
        lo_arg **argv = lo_message_get_argv(m);
        for (int i = 0; types[i]; i++) {
            // Packed on 4-byte boundaries, under lo_arg's alignment.
            float f;
            int32_t n;
            memcpy(&f, argv[i], sizeof f);
            memcpy(&n, argv[i], sizeof n);
            // The stream prints six significant digits and no trailing zeros: 6.0f is recorded as
            // "6" and -3.0f as "-3". The strings the tests expect depend on this.
            if (types[i] == 'f') s << ' ' << f;
            else if (types[i] == 'i') s << ' ' << n;
            else s << " <" << types[i] << '>';
        }
        sent.push_back(s.str());
    }
    // Hands over the record and leaves it empty by swapping with a new vector, so that a check
    // sees just what was sent since the take before it.
    std::vector<std::string> take()
    {
        std::vector<std::string> r;
        r.swap(sent);
        return r;
    }
    std::vector<std::string> sent;
};

// The limiter side of Controls with nothing behind it. Its two true modes are the 1s expected for
// truePeak and autoRelease in the answer to get. It never has a meter reading; the tests pass
// their readings to tick() themselves.
class NoLimiter : public LimiterLink
{
public:
    const char *title() const override { return "test"; }
    JclientSettings start_settings() const override { return JclientSettings(); }
    bool true_peak() const override { return true; }
    bool auto_release() const override { return true; }
    void set_gain_db(float) override {}
    void set_limit_db(float) override {}
    void set_recovery(float) override {}
    bool take_meter(float &, float &, float &) override { return false; }
};

// Gives a test its own controls, recorder and remote. Times are in milliseconds and come from the
// test, so expiry and the limit on warnings are checked to the millisecond without waiting.
class Remote : public ::testing::Test
{
protected:
    // A message as liblo hands it to a handler.
    void message(double now, const OscAddress &from, const char *path, lo_message m = nullptr)
    {
        // Without a message an empty one is sent, as for a path with no arguments. In both cases
        // it is freed here after handle() has returned, so a caller may pass a message once and
        // must not touch it afterwards.
        lo_message own = m ? m : lo_message_new();
        remote.handle(now, from, path, lo_message_get_types(own), lo_message_get_argv(own),
                      lo_message_get_argc(own));
        lo_message_free(own);
    }
    static lo_message with_float(float v)
    {
        lo_message m = lo_message_new();
        lo_message_add_float(m, v);
        return m;
    }
    static lo_message with_int(int v)
    {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, v);
        return m;
    }

    // The two senders differ in their port alone, so a remote that told senders apart by IP
    // address would mix them up.
    const OscAddress a = peer("127.0.0.1", 5000), b = peer("127.0.0.1", 5001);
    Controls controls{new NoLimiter()};
    RecordingOut out;
    // Declared last because it is built from controls and out: members are constructed in this
    // order and destroyed in reverse. The 72 is the latency that the answer to get must show.
    OscRemote remote{controls, out, 72};
};

// The knobs' steps and ends, in the knobs' units; the release in ms.
TEST_F(Remote, ControlsAreSetAsAKnobTurnWould)
{
    // The rows share one set of controls, so their order matters. -INFINITY is held to the lower
    // end, -10, without a warning; NAN is then refused, and its wanted -10 is the value left by
    // the row before. Likewise -6.03 goes to the step at -6, and 3 is held to the upper end, 0.
    struct Case {
        const char *path;
        float value;
        int knob;
        double want;
    } cases[] = {
        {"/vomra-tarn/input", 6.0f, KNOB_INPUT, 6.0},
        {"/vomra-tarn/threshold", -6.03f, KNOB_THRESHOLD, -6.0},
        {"/vomra-tarn/threshold", 3.0f, KNOB_THRESHOLD, 0.0},
        {"/vomra-tarn/release", 1000.0f, KNOB_RELEASE, knob_value_near(KNOB_RELEASE, 1.0)},
        {"/vomra-tarn/release", 50.0f, KNOB_RELEASE, knob_value_near(KNOB_RELEASE, 0.05)},
        {"/vomra-tarn/input", -INFINITY, KNOB_INPUT, -10.0},
        {"/vomra-tarn/input", NAN, KNOB_INPUT, -10.0},
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.value));
        message(0, a, c.path, with_float(c.value));
        EXPECT_EQ(controls.value(c.knob), c.want);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ignoring the OSC message \"/vomra-tarn/input\" from 127.0.0.1:5000: its value is "
              "no number.\n");
    // Nobody subscribed: nothing is sent.
    EXPECT_EQ(out.take(), std::vector<std::string>{});
}

// The answer goes to b, who asked without having subscribed. Comparing whole vectors also fixes
// the order of the six messages.
TEST_F(Remote, GetAnswersTheSenderWithEveryValue)
{
    controls.set(KNOB_THRESHOLD, -3.0);
    controls.set(KNOB_RELEASE, knob_value_near(KNOB_RELEASE, 0.1));
    message(0, b, "/vomra-tarn/get");
    // The knob holds seconds and the message milliseconds. The step nearest 0.1 s need not be
    // exactly 100 ms, so the wanted text is made from the step itself, narrowed to float as an OSC
    // value is.
    const float release_ms = (float) (knob_value_near(KNOB_RELEASE, 0.1) * 1000.0);
    std::ostringstream r;
    r << "127.0.0.1:5001 /vomra-tarn/release " << release_ms;
    EXPECT_EQ(out.take(), (std::vector<std::string>{
                              "127.0.0.1:5001 /vomra-tarn/input 0",
                              "127.0.0.1:5001 /vomra-tarn/threshold -3",
                              r.str(),
                              "127.0.0.1:5001 /vomra-tarn/truePeak 1",
                              "127.0.0.1:5001 /vomra-tarn/autoRelease 1",
                              "127.0.0.1:5001 /vomra-tarn/latency 72",
                          }));
}

// A subscriber gets each take and each change from any source until its
// time runs out; asking again renews it; unsubscribe ends it at once.
TEST_F(Remote, SubscribersGetTheMeterAndEveryChangeUntilTheyExpire)
{
    // With no argument the time is 10 s, so a would last until 10000; b, asking for 2 s, until
    // 2000.
    message(0, a, "/vomra-tarn/subscribe");               // 10 s
    message(0, b, "/vomra-tarn/subscribe", with_int(2));  // 2 s
    remote.tick(50, 0.5f, 1.0f, 0.5f);
    const MeterDb db = meter_db(0.5f, 1.0f, 0.5f);
    std::ostringstream m;
    m << " /vomra-tarn/meter " << db.peak << ' ' << db.largest << ' ' << db.smallest;
    EXPECT_EQ(out.take(), (std::vector<std::string>{"127.0.0.1:5000" + m.str(),
                                                    "127.0.0.1:5001" + m.str()}));
    // A change by another sender, by the window or by the session alike.
    message(60, peer("127.0.0.1", 6000), "/vomra-tarn/input", with_float(3.0f));
    // Set on the controls directly, with no OSC sender involved, this must reach both subscribers
    // just as the message before it did.
    controls.set(KNOB_THRESHOLD, -1.0);
    EXPECT_EQ(out.take(), (std::vector<std::string>{
                              "127.0.0.1:5000 /vomra-tarn/input 3",
                              "127.0.0.1:5001 /vomra-tarn/input 3",
                              "127.0.0.1:5000 /vomra-tarn/threshold -1",
                              "127.0.0.1:5001 /vomra-tarn/threshold -1",
                          }));
    // The same step again changes nothing and sends nothing.
    message(70, a, "/vomra-tarn/input", with_float(3.04f));
    EXPECT_EQ(out.take(), std::vector<std::string>{});

    // The renewal comes 1 ms before b's first end. The new time counts from the renewal, 1999 +
    // 1000 = 2999, and is not added to the old end, which would give 3000. The end itself is
    // outside the subscription: the tick at 2998 reaches both, the one at 2999 only a.
    message(1999, b, "/vomra-tarn/subscribe", with_int(1));  // until 2999
    remote.tick(2998, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(out.take().size(), 2u);
    remote.tick(2999, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(out.take().size(), 1u) << "b's renewed time has run out";
    // This is well before a's own end at 10000. As b ran out at 2999, nobody is left.
    message(3000, a, "/vomra-tarn/unsubscribe");
    EXPECT_EQ(remote.subscribers(), 0);
    remote.tick(3050, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(out.take(), std::vector<std::string>{});

    // 100000 s is cut to 3600 s, so the end is at 4000 + 3600000 = 3604000. The tick 1 ms earlier
    // keeps the subscriber and the tick at the end drops it.
    message(4000, a, "/vomra-tarn/subscribe", with_int(100000));  // an hour at most
    remote.tick(4000 + 3600 * 1000 - 1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(remote.subscribers(), 1);
    remote.tick(4000 + 3600 * 1000, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(remote.subscribers(), 0);
}

TEST_F(Remote, AtMostEightSubscribers)
{
    testing::internal::CaptureStderr();
    // Ports 7000 to 7007 take the eight places, and 7008 is the ninth, whose refusal is the one
    // warning expected.
    for (int i = 0; i < 9; i++) message(0, peer("127.0.0.1", 7000 + i), "/vomra-tarn/subscribe");
    EXPECT_EQ(remote.subscribers(), 8);
    // One of the eight renewing is no ninth.
    message(10, peer("127.0.0.1", 7000), "/vomra-tarn/subscribe");
    EXPECT_EQ(remote.subscribers(), 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ignoring a subscription from 127.0.0.1:7008: 8 subscribers already.\n");
    // A place given up is free at once: 7008, refused before, now gets the one that 7003 held.
    message(20, peer("127.0.0.1", 7003), "/vomra-tarn/unsubscribe");
    message(20, peer("127.0.0.1", 7008), "/vomra-tarn/subscribe");
    EXPECT_EQ(remote.subscribers(), 8);
}

// Unknown paths, wrong types and times that are none change nothing and
// send nothing; they are said at most once a second, with how many went
// unsaid.
TEST_F(Remote, WhatItDoesNotKnowIsIgnoredAndSaidOnceASecond)
{
    // It is b who subscribes, for longer than the test's times run, while a sends the messages
    // below. A count of 1 at the end thus shows that none of a's malformed subscriptions was
    // taken.
    message(0, b, "/vomra-tarn/subscribe", with_int(60));
    out.take();
    // The warning at 100 is shown; those at 200, 400 and 500 are held back, and the good message
    // at 300 does not count. At 1100 a full second has passed, so that one is shown with "3 more".
    // Those at 1200 and 1300 are held back in turn and counted at 2200. The control bytes in the
    // path at 1100 must come out as '?', so that a sender cannot steer the terminal.
    struct Case {
        double at;
        const char *path;
        lo_message m;
    } cases[] = {
        {100, "/vomra-tarn/threshold", with_int(-6)},
        {200, "/vomra-tarn/threshold", nullptr},
        {300, "/vomra-tarn/input", with_float(1.0f)},  // a good one between them
        {400, "/vomra-tarn/volume", with_float(-6.0f)},
        {500, "/vomra-tarn/get", with_int(1)},
        {1100, "\x1b]0;x\x07", nullptr},
        {1200, "/vomra-tarn/subscribe", with_float(5.0f)},
        {1300, "/vomra-tarn/unsubscribe", with_int(1)},
        {2200, "/vomra-tarn/subscribe", with_int(0)},
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) message(c.at, a, c.path, c.m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ignoring the OSC message \"/vomra-tarn/threshold\" ,i from 127.0.0.1:5000.\n"
              "Ignoring the OSC message \"?]0;x?\" , from 127.0.0.1:5000 (3 more not shown).\n"
              "Ignoring the OSC message \"/vomra-tarn/subscribe\" ,i from 127.0.0.1:5000: it "
              "asks for no time (2 more not shown).\n");
    // The int -6 was not converted to a float: a control of the wrong type is refused, and the
    // threshold keeps its start value.
    EXPECT_EQ(controls.value(KNOB_THRESHOLD), 0.0);
    EXPECT_EQ(remote.subscribers(), 1);
    EXPECT_EQ(out.take(), std::vector<std::string>{"127.0.0.1:5001 /vomra-tarn/input 1"});
}

// The window draws 200 log10 of each; the remote sends a tenth of it.
TEST(MeterDb, IsTheWindowsTakeInDecibels)
{
    // The gains swap places on the way to decibels: the lowest gain gives the largest reduction.
    // For 0.9 and 0.5, -20 log10(0.5) = 6.0206 is the largest and -20 log10(0.9) = 0.9151 the
    // smallest. A peak of 0 has no logarithm and is shown as -120.
    struct Case {
        float peak, gmax, gmin;
        float want_peak, largest, smallest;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {2.0f, 0.9f, 0.5f, 6.0206f, 6.0206f, 0.9151f},
        {0.0f, 1.0f, 1.0f, -120.0f, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peak);
        MeterDb db = meter_db(c.peak, c.gmax, c.gmin);
        EXPECT_NEAR(db.peak, c.want_peak, 1e-3);
        EXPECT_NEAR(db.largest, c.largest, 1e-3);
        EXPECT_NEAR(db.smallest, c.smallest, 1e-3);
        // EXPECT_NEAR takes -0 and 0 as equal, yet negating log10(1) gives -0, which would be
        // printed with its sign.
        EXPECT_FALSE(signbit(db.smallest)) << "no reduction is 0 dB, not -0";
    }
}

// XrmoptionResArg makes the argument after -xrm a whole resource line, which is how
// listen_address() passes its lines in.
XrmOptionDescRec xrm_option[] = {
    {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
};

// Where the remote listens for these resource lines, "" for no remote,
// and what it said.
std::string listen_address(const std::vector<std::string> &lines, std::string &err)
{
    // Names a file that is not there, so that resources of whoever runs the tests do not mix with
    // the lines given.
    setenv("XENVIRONMENT", "/nonexistent/vt-no-resources", 1);
    std::vector<std::string> args = {"vomra-tarn"};
    for (const std::string &l : lines) args.insert(args.end(), {"-xrm", l});
    // The pointers lead into the strings of args, so they are taken once args is complete; a later
    // insert could move the strings. The closing null follows the form of main's argv and is not
    // counted in argc.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = (int) args.size();
    X_resman resman;
    resman.init(&argc, argv.data(), (char *) "vomra-tarn", xrm_option, 1);
    OscAddress p = {};
    testing::internal::CaptureStderr();
    bool on = read_osc_address(resman, p);
    err = testing::internal::GetCapturedStderr();
    return on ? p.text() : "";
}

// The port decides whether there is a remote: an address alone gives none, and a bad port gives
// none and a warning. A bad address only falls back to 127.0.0.1. Blanks around the port are
// accepted, other trailing text is not.
TEST(OscAddress, FromTheResources)
{
    struct Case {
        std::vector<std::string> lines;
        std::string listen, err;
    } cases[] = {
        {{}, "", ""},
        {{"vomra-tarn.oscAddress: 0.0.0.0"}, "", ""},
        {{"vomra-tarn.oscPort: 9000"}, "127.0.0.1:9000", ""},
        {{"vomra-tarn.oscPort:  65535 "}, "127.0.0.1:65535", ""},
        {{"vomra-tarn.oscPort: 9000", "vomra-tarn.oscAddress: 0.0.0.0"}, "0.0.0.0:9000", ""},
        {{"vomra-tarn.oscPort: 9000", "vomra-tarn.oscAddress: ::1"}, "[::1]:9000", ""},
        {{"vomra-tarn.oscPort: 9000", "vomra-tarn.oscAddress: 127.0.0.2"}, "127.0.0.2:9000", ""},
        {{"vomra-tarn.oscPort: 9000", "vomra-tarn.oscAddress: localhost"}, "127.0.0.1:9000",
         "Ignoring the resource \".oscAddress\": \"localhost\" is no numeric IP address; "
         "listening on 127.0.0.1.\n"},
        {{"vomra-tarn.oscPort: 0"}, "",
         "Ignoring the resource \".oscPort\": \"0\" is no UDP port (1 to 65535).\n"},
        {{"vomra-tarn.oscPort: 65536"}, "",
         "Ignoring the resource \".oscPort\": \"65536\" is no UDP port (1 to 65535).\n"},
        {{"vomra-tarn.oscPort: 9000x"}, "",
         "Ignoring the resource \".oscPort\": \"9000x\" is no UDP port (1 to 65535).\n"},
        {{"vomra-tarn.oscPort: -9000"}, "",
         "Ignoring the resource \".oscPort\": \"-9000\" is no UDP port (1 to 65535).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "none" : c.lines.back());
        std::string err;
        EXPECT_EQ(listen_address(c.lines, err), c.listen);
        EXPECT_EQ(err, c.err);
    }
}

// Fills the thread argument of OscListener::open(). It is never started here, as the test looks at
// opening alone.
class NoLoop : public A_thread
{
public:
    NoLoop() : A_thread("test") {}
    void thread_body() override {}
};

// A port that is taken is said, and there is no remote; an address of the
// board's network that is not up yet (192.0.2.10, kept for examples) is
// taken all the same, to be heard once it comes up.
TEST(OscListener, WhereItCannotListenItSaysSo)
{
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    OscAddress busy = peer("127.0.0.1", 0);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&busy.sa), busy.len), 0);
    // The bind was to port 0, so the system chose a free one. Reading it back into busy makes
    // open() try that very port and puts its number into the expected message. The socket stays
    // open until after the attempt, or the port would be free again.
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&busy.sa), &busy.len), 0);
    NoLoop loop;
    testing::internal::CaptureStderr();
    OscListener *l = OscListener::open(busy, &loop, 17);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't listen for OSC at " + busy.text() +
                  " (Address already in use): running without the remote.\n");
    delete l;
    close(taken);

    testing::internal::CaptureStderr();
    l = OscListener::open(peer("192.0.2.10", 0), &loop, 17);
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    delete l;
}

// The IPv6 counterpart of peer(), with the longer sockaddr_in6 as its length. Flow label and scope
// stay zero.
OscAddress peer6(const char *ip, int port)
{
    OscAddress p = {};
    sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&p.sa);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons((uint16_t) port);
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    p.len = sizeof(sockaddr_in6);
    return p;
}

// 127.0.0.2 stands for another machine: it is not the address listened on.
TEST(OscAddress, WhomTheRemoteHears)
{
    struct Case {
        OscAddress listen, sender;
        bool heard;
    } cases[] = {
        {peer("127.0.0.1", 9000), peer("127.0.0.1", 40000), true},
        {peer("127.0.0.1", 9000), peer("127.0.0.2", 40000), false},
        {peer("127.0.0.1", 9000), peer("192.168.1.20", 40000), false},
        {peer("127.0.0.2", 9000), peer("127.0.0.2", 40000), true},
        {peer("127.0.0.2", 9000), peer("127.0.0.1", 40000), false},
        {peer("0.0.0.0", 9000), peer("127.0.0.2", 40000), true},
        {peer("192.168.1.10", 9000), peer("192.168.1.20", 40000), true},
        {peer6("::1", 9000), peer6("::1", 40000), true},
        {peer6("::1", 9000), peer("127.0.0.1", 40000), false},
        {peer6("::", 9000), peer6("fe80::1", 40000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listen.text() + " from " + c.sender.text());
        EXPECT_EQ(osc_hears(c.listen, c.sender), c.heard);
    }
}

}  // namespace
