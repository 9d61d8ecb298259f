// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program as a user starts it: options, messages, exit statuses, its
// JACK client and window, and every way it stops.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const char *const HELP =
    "\nvomra-tarn-0.3.3\n\n"
    "Options:\n"
    "  -h              Display this text\n"
    "  -k <channels>   Number of channels (1)\n"
    "  -name <name>    Jack client name\n"
    "  -s <server>     Jack server name\n"
    "  -g <geometry>   Window position\n"
    "  -nogui          Run without a window\n";

// The last line of what the program wrote (libjack may write lines of its
// own before it).
std::string last_line(const std::string &s)
{
    std::string t = s;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    size_t nl = t.rfind('\n');
    return (nl == std::string::npos ? t : t.substr(nl + 1)) + "\n";
}

std::vector<std::string> args(std::vector<std::string> a)
{
    a.insert(a.begin(), vt::program_path());
    return a;
}

// A file of X resources for the program, removed with the object.
struct ResourceFile
{
    explicit ResourceFile(const std::string &text)
    {
        char p[] = "/tmp/vt-res-XXXXXX";
        int fd = mkstemp(p);
        if (write(fd, text.data(), text.size()) < 0) ADD_FAILURE();
        close(fd);
        path = p;
    }
    ~ResourceFile() { unlink(path.c_str()); }
    std::string path;
};

// No display and no JACK server anywhere near: what must work without them.
TEST(ProgramWithoutServers, HelpIsPrintedExactly)
{
    ResourceFile res("vomra-tarn.help: true\n");
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> env;
    } cases[] = {
        {{"-h"}, {}},
        {{"-h", "-k", "99", "-s", "nowhere"}, {}},
        {{}, {"XENVIRONMENT=" + res.path}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "resource" : c.argv.back());
        std::vector<std::string> env = c.env;
        env.push_back("DISPLAY=:999999");
        vt::Proc p(args(c.argv), env);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), HELP);
        EXPECT_EQ(p.out(), "");
    }
}

TEST(ProgramWithoutServers, ChannelCountIsCheckedBeforeTheDisplay)
{
    // The last three are beyond an int: what would be left of them (1, 1
    // and 16) is no count that was asked for.
    for (const char *k : {"0", "17", "abc", "-3", "99999999999", "", "4294967297", "-4294967295",
                          "4294967312"}) {
        SCOPED_TRACE(k);
        vt::Proc p(args({"-k", k}), {"DISPLAY=:999999"});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "Number of channels must be 1..16.\n");
    }
}

TEST(ProgramWithoutServers, UnreachableDisplay)
{
    for (const char *k : {"1", "16", "2x"}) {
        SCOPED_TRACE(k);
        vt::Proc p(args({"-k", k}), {"DISPLAY=:999999"});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "Can't open display.\n");
    }
}

// One Xvfb for the suite, a fresh jackd where the test needs one.
class Program : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    std::unique_ptr<vt::Proc> start(std::vector<std::string> a, std::vector<std::string> env = {})
    {
        env.push_back("DISPLAY=" + xvfb->display());
        return std::unique_ptr<vt::Proc>(new vt::Proc(args(a), env));
    }
    // Up means its window exists and its SIGINT handler is in place (it is
    // installed after the window is built).
    Window wait_up(vt::Proc &p, const std::string &instance)
    {
        Window w = vt::await_window(xvfb->conn(), instance);
        EXPECT_NE(w, (Window) None) << p.err();
        EXPECT_TRUE(p.wait_catches(SIGINT)) << p.err();
        return w;
    }
    std::string title(Window w)
    {
        char *name = nullptr;
        std::string t;
        if (XFetchName(xvfb->conn(), w, &name) && name) t = name;
        if (name) XFree(name);
        return t;
    }

    static vt::Xvfb *xvfb;
};
vt::Xvfb *Program::xvfb = nullptr;

TEST_F(Program, NoJackServer)
{
    std::string absent = "absent" + vt::unique_tag();
    auto p = start({"-s", absent});
    EXPECT_EQ(p->wait(), 1);
    EXPECT_EQ(last_line(p->err()), "Can't connect to JACK\n");
    EXPECT_NE(system(("jack_lsp -s " + absent + " >/dev/null 2>&1").c_str()), 0)
        << "a server was started";
}

std::vector<std::string> ports_matching(jack_client_t *c, const std::string &regex)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(c, regex.c_str(), nullptr, 0);
    for (int i = 0; ports && ports[i]; i++) names.push_back(ports[i]);
    jack_free(ports);
    return names;
}

std::vector<std::string> ports_of(jack_client_t *c, const std::string &client)
{
    return ports_matching(c, "^" + client + ":");
}

TEST_F(Program, OptionsReachTheClientAndTheWindow)
{
    vt::Jackd jackd;
    std::string name = "foo" + vt::unique_tag();
    auto p = start({"-name", name, "-s", jackd.name(), "-g", "640x480+300+200", "-k", "2x"});
    Window w = wait_up(*p, name);
    ASSERT_NE(w, (Window) None);
    {
        vt::JackPeer peer(jackd.name(), 1);
        EXPECT_EQ(ports_of(peer.client(), name),
                  (std::vector<std::string>{name + ":in_1", name + ":out_1", name + ":in_2",
                                            name + ":out_2"}));
    }
    Display *d = xvfb->conn();
    EXPECT_EQ(title(w), name);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &wa));
    EXPECT_EQ(wa.width, 640) << "the size part of the geometry has no effect";
    EXPECT_EQ(wa.height, 75);
    EXPECT_EQ(wa.x, 300);
    EXPECT_EQ(wa.y, 200);
    XSizeHints sh;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &sh, &supplied));
    EXPECT_EQ(sh.min_width, 640);
    EXPECT_EQ(sh.min_height, 75);
    EXPECT_EQ(sh.max_width, 640);
    EXPECT_EQ(sh.max_height, 75);
    XClassHint ch;
    ASSERT_TRUE(XGetClassHint(d, w, &ch));
    EXPECT_EQ(std::string(ch.res_name), name);
    EXPECT_STREQ(ch.res_class, "Vomra-tarn");
    XFree(ch.res_name);
    XFree(ch.res_class);
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(Program, DefaultsAreOneChannelUnderTheProgramName)
{
    vt::Jackd jackd;
    // The default client name is shared by every run: a taken name would
    // be granted another, so look the window up by its class instead.
    auto p = start({"-s", jackd.name()});
    Window w = wait_up(*p, "vomra-tarn");
    ASSERT_NE(w, (Window) None);
    vt::JackPeer peer(jackd.name(), 1);
    EXPECT_EQ(ports_of(peer.client(), "vomra-tarn"),
              (std::vector<std::string>{"vomra-tarn:in_1", "vomra-tarn:out_1"}));
    EXPECT_EQ(title(w), "vomra-tarn");
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(Program, TakenNameBecomesTheGrantedNameInTheTitle)
{
    vt::Jackd jackd;
    std::string name = "twin" + vt::unique_tag();
    auto first = start({"-name", name, "-s", jackd.name()});
    ASSERT_NE(wait_up(*first, name), (Window) None);
    auto second = start({"-name", name, "-s", jackd.name()});
    // Both windows carry the instance name; the second one's title is the
    // name the server granted.
    std::string granted;
    vt::wait_for([&] {
        vt::JackPeer peer(jackd.name(), 1, "probe");
        for (auto &port : ports_matching(peer.client(), "^" + name + ".*:in_1$")) {
            std::string client = port.substr(0, port.find(':'));
            if (client != name) granted = client;
        }
        return !granted.empty();
    });
    ASSERT_FALSE(granted.empty());
    EXPECT_NE(granted, name);
    Window w = vt::await_window(xvfb->conn(), name);
    ASSERT_NE(w, (Window) None);
    bool seen = vt::wait_for([&] {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        bool found = false;
        XQueryTree(xvfb->conn(), DefaultRootWindow(xvfb->conn()), &root, &parent, &kids, &n);
        for (unsigned i = 0; i < n; i++)
            if (title(kids[i]) == granted) found = true;
        if (kids) XFree(kids);
        return found;
    });
    EXPECT_TRUE(seen) << "no window titled " << granted;
    EXPECT_TRUE(second->wait_catches(SIGINT)) << second->err();
    second->signal(SIGINT);
    first->signal(SIGINT);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(first->wait(), 0);
}

// Every way the program stops ends in an orderly teardown and status 0.
TEST_F(Program, StopsOnSigintAndIgnoresASecondOne)
{
    vt::Jackd jackd;
    std::string name = "int" + vt::unique_tag();
    auto p = start({"-name", name, "-s", jackd.name()});
    ASSERT_NE(wait_up(*p, name), (Window) None);
    p->signal(SIGINT);
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_EQ(p->err(), "");
}

TEST_F(Program, StopsOnTheWindowManagersCloseRequest)
{
    vt::Jackd jackd;
    Display *d = xvfb->conn();
    // A window manager would have made the atom exist before the program
    // looked it up.
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    std::string name = "close" + vt::unique_tag();
    auto p = start({"-name", name, "-s", jackd.name()});
    Window w = wait_up(*p, name);
    ASSERT_NE(w, (Window) None);

    Atom *list = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, w, &list, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], del);
    XFree(list);

    // A client message of another type changes nothing.
    XEvent other = {};
    other.xclient.type = ClientMessage;
    other.xclient.window = w;
    other.xclient.message_type = XInternAtom(d, "VT_SOMETHING_ELSE", False);
    other.xclient.format = 32;
    XSendEvent(d, w, False, NoEventMask, &other);
    XFlush(d);
    EXPECT_EQ(p->wait(500), -1) << "stopped on a foreign client message";

    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) del;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

// Killed or stopped in order, the server going away ends the program.
TEST_F(Program, StopsWhenTheJackServerGoesAway)
{
    for (bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "stopped");
        vt::Jackd jackd;
        std::string name = "gone" + vt::unique_tag();
        auto p = start({"-name", name, "-s", jackd.name()});
        ASSERT_NE(wait_up(*p, name), (Window) None);
        if (kill) jackd.kill_server();
        else jackd.stop();
        EXPECT_EQ(p->wait(), 0) << p->err();
    }
}

}  // namespace
