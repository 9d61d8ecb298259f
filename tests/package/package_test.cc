// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The Debian package as a user gets it: built with CPack from a build of
// its own (prefix /usr), checked as a distribution checks a package
// (lintian, hardening-check, the AppStream and desktop validators),
// installed with dpkg on this machine, the installed program run against a
// private jackd and Xvfb, then purged again.
//
// It changes the machine while it runs, so it takes a lock against other
// runs of itself, leaves alone a vomra-tarn that someone else installed
// (and any file the package would overwrite), and purges the package on
// every way out of the test.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::string BUILD = PKG_BUILD_DIR;
const std::string DATA_DIR = "/usr/share/vomra-tarn";
// What a packager would set; the test's own values, to see them arrive.
const std::string MAINTAINER = "Package Test <package-test@vomra-tarn.invalid>";
const std::string HOMEPAGE = "https://package-test.vomra-tarn.invalid/";
const std::string APP_ID = "io.github.vomra_tarn.vomra_tarn";
const std::string MAN_PAGE = "/usr/share/man/man1/vomra-tarn.1.gz";
const std::string DOC_DIR = "/usr/share/doc/vomra-tarn";
const std::string SERVICE = "/usr/lib/systemd/user/vomra-tarn.service";
#ifdef PKG_LV2
const std::string LV2_TARGET = " vomra_lv2";
#else
const std::string LV2_TARGET = "";
#endif

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command with its output in a log; returns the exit status.
// Not through vt::Proc: dpkg must never be killed half-way because the
// test died.
int run(const std::string &cmd, std::string *output = nullptr)
{
    std::string log = BUILD + "-command.log";
    int st = system(("{ " + cmd + "; } >" + quote(log) + " 2>&1").c_str());
    if (output) *output = read_file(log);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// dpkg itself, which fails at once while another apt or dpkg run holds its
// lock (other installs on the machine); it is run again once that one is
// done, for up to five minutes, as apt-get would wait.
int run_dpkg(const std::string &args, std::string *output)
{
    double end = vt::now_ms() + 300000;
    for (;;) {
        int st = run("LC_ALL=C dpkg " + args, output);
        bool locked = st != 0 && output->find("lock was locked by another process") != std::string::npos;
        if (!locked || vt::now_ms() > end) return st;
        usleep(500000);
    }
}

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(l);
    return v;
}

std::string architecture()
{
    std::string out;
    run("{ dpkg --print-architecture 2>/dev/null; }", &out);
    return lines(out).empty() ? "" : lines(out)[0];
}

const std::string DEB = BUILD + "/vomra-tarn_0.3.3_" + architecture() + ".deb";

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The files (not directories) the package installs, as absolute paths.
std::vector<std::string> package_files()
{
    std::string out;
    if (run("dpkg-deb --fsys-tarfile " + quote(DEB) + " | tar -t", &out) != 0) return {};
    std::vector<std::string> files;
    for (auto &l : lines(out))
        if (l.back() != '/') files.push_back(l.substr(l.find('/')));
    return files;
}

// "installed", "half-installed" ..., or "" when dpkg knows no such package.
std::string package_state()
{
    std::string out;
    run("{ dpkg-query -W -f='${db:Status-Status}' vomra-tarn 2>/dev/null; }", &out);
    return out == "not-installed" ? "" : out;
}

// Other runs of this test on the machine wait here. The lock is taken on
// the dpkg database directory, which every run finds and none has to
// create or leave behind (dpkg's own locks are fcntl locks on files in it).
class MachineLock
{
public:
    MachineLock() : _fd(open("/var/lib/dpkg", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        _held = _fd >= 0 && vt::wait_for([this] { return flock(_fd, LOCK_EX | LOCK_NB) == 0; }, 240000);
    }
    ~MachineLock()
    {
        if (_fd >= 0) close(_fd);
    }
    bool held() const { return _held; }

private:
    int _fd;
    bool _held = false;
};

// Purges the package on the way out of the test, however it ends.
struct Installation
{
    bool installed = false;
    std::string purge_output;
    int purge()
    {
        installed = false;
        return run_dpkg("--purge vomra-tarn", &purge_output);
    }
    ~Installation()
    {
        if (installed) purge();
    }
};

void build_package()
{
    std::string out;
    std::string configure = quote(PKG_CMAKE) + " -S " + quote(PKG_SOURCE_DIR) + " -B " + quote(BUILD) +
                            " -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr"
                            " -DVOMRA_DATA_DIR=" + DATA_DIR +
                            " -DVOMRA_BUILD_TESTS=OFF -DVOMRA_BUILD_BENCH=OFF"
                            " -DVOMRA_MAINTAINER=" + quote(MAINTAINER) +
                            " -DVOMRA_HOMEPAGE=" + quote(HOMEPAGE);
    ASSERT_EQ(run(configure, &out), 0) << out;
    ASSERT_EQ(run(quote(PKG_CMAKE) + " --build " + quote(BUILD) + " -j2 --target vomra-tarn" + LV2_TARGET, &out), 0)
        << out;
    unlink(DEB.c_str());
    ASSERT_EQ(run("cd " + quote(BUILD) + " && " + quote(PKG_CPACK) + " -G DEB", &out), 0) << out;
    ASSERT_TRUE(exists(DEB)) << out;
}

void check_control_fields()
{
    std::string out;
    ASSERT_EQ(run("dpkg-deb -f " + quote(DEB) +
                      " Package Version Architecture Depends Recommends Maintainer Homepage",
                  &out),
              0);
    EXPECT_NE(out.find("Package: vomra-tarn\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Version: 0.3.3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Architecture: " + architecture() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Recommends: jackd2 | pipewire-jack\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Maintainer: " + MAINTAINER + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Homepage: " + HOMEPAGE + "\n"), std::string::npos) << out;
    // Computed by dpkg-shlibdeps: versioned where the libraries say so.
    for (const char *dep : {"libc6 (>= ", "libjack-jackd2-0 (>= ", "libx11-6", "libxft2 (",
                            "libcairo2 (>= ", "libpng16-16 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(out.find(dep), std::string::npos) << "Depends lacks " << dep << "\n" << out;
    // The files compressed with xz.
    std::string members;
    ASSERT_EQ(run("ar t " + quote(DEB), &members), 0) << members;
    EXPECT_EQ(lines(members), (std::vector<std::string>{"debian-binary", "control.tar.gz", "data.tar.xz"}));
}

// lintian as a distribution runs it, every level of tag shown: it must
// have nothing to say. Its notice about running as root goes to standard
// error; the tags go to standard output.
void check_lintian()
{
    std::string out;
    int st = run("lintian --pedantic --display-info " + quote(DEB) + " 2>/dev/null", &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(st, 0) << out;
}

// A gzip file made with -9n: best compression, and no file name or time in
// its header, so that the same sources give the same bytes.
void expect_gzip_9n(const std::string &path)
{
    std::string z = read_file(path);
    ASSERT_GE(z.size(), 10u) << path;
    EXPECT_EQ((unsigned char) z[0], 0x1f) << path;
    EXPECT_EQ((unsigned char) z[1], 0x8b) << path;
    EXPECT_EQ(z[3] & 0x08, 0) << path << " keeps the name of its source file";
    EXPECT_EQ(z.substr(4, 4), std::string(4, '\0')) << path << " keeps a time";
    EXPECT_EQ(z[8], 2) << path << " is not compressed with -9";
}

// The installed files a distribution looks at: the manual page and the
// changelog compressed, the changelog in Debian's format for this
// version, the copyright file machine-readable and naming the licence,
// the desktop entry and AppStream metadata valid, with the packager's
// home page.
void check_installed_documents()
{
    std::string out;
    expect_gzip_9n(MAN_PAGE);
    ASSERT_EQ(run("zcat " + MAN_PAGE, &out), 0) << out;
    EXPECT_NE(out.find(DATA_DIR + "/parsect.png"), std::string::npos);
    EXPECT_EQ(out.find("/usr/local/"), std::string::npos);

    expect_gzip_9n(DOC_DIR + "/changelog.gz");
    const std::string changelog = BUILD + "/changelog";
    ASSERT_EQ(run("zcat " + DOC_DIR + "/changelog.gz >" + quote(changelog), &out), 0) << out;
    for (auto field : {std::make_pair("Version", "0.3.3"), std::make_pair("Maintainer", MAINTAINER.c_str())}) {
        ASSERT_EQ(run("dpkg-parsechangelog -l " + quote(changelog) + " -S " + field.first, &out), 0) << out;
        EXPECT_EQ(out, std::string(field.second) + "\n") << field.first;
    }

    std::string copyright = read_file(DOC_DIR + "/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("Files: *\nCopyright: 2026 The vomra-tarn developers\nLicense: GPL-3+\n"),
              std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("version 3 of the License, or\n (at your option) any later version."),
              std::string::npos);
    EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-3"), std::string::npos);

    const std::string desktop = "/usr/share/applications/" + APP_ID + ".desktop";
    EXPECT_EQ(run("desktop-file-validate " + desktop, &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::string metainfo = "/usr/share/metainfo/" + APP_ID + ".metainfo.xml";
    EXPECT_EQ(run("appstreamcli validate --no-net --pedantic " + metainfo, &out), 0) << out;
    for (auto &l : lines(out))
        EXPECT_TRUE(l.find("Validation was successful") != std::string::npos) << out;
    std::string xml = read_file(metainfo);
    EXPECT_NE(xml.find("<id>" + APP_ID + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<url type=\"homepage\">" + HOMEPAGE + "</url>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<image>" + HOMEPAGE + "screenshot.png</image>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<release version=\"0.3.3\""), std::string::npos) << xml;
}

// The systemd user unit as installed: systemd's checker finds the program
// and the manual page it names, and nothing to say.
void check_service()
{
    std::string out;
    if (run("command -v systemd-analyze") != 0) return;
    char runtime[] = "/tmp/vt-pkg-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    EXPECT_EQ(run(std::string("XDG_RUNTIME_DIR=") + runtime + " systemd-analyze --user verify " +
                      SERVICE,
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "");
    rmdir(runtime);
    EXPECT_NE(read_file(SERVICE).find("\nExecStart=/usr/bin/vomra-tarn -nogui\n"),
              std::string::npos);
}

// Whether the toolchain's start files are marked for control-flow
// protection (x86 IBT and SHSTK). Where they are not (Debian 12), the
// linker drops the mark from every program, however it was compiled, and
// hardening-check cannot see the protection.
bool start_files_have_cf_marks()
{
    std::string out;
    run("readelf -n \"$(cc -print-file-name=Scrt1.o)\"", &out);
    return out.find("x86 feature: IBT, SHSTK") != std::string::npos;
}

// hardening-check on the installed program: every protection it can see in
// a binary. Two it cannot always see: stack clash probes appear only in
// functions with frames over a page, which the program has none of, and
// the control-flow mark, see above; for those the build's own test checks
// the compiler flags.
void check_hardening()
{
    std::string out;
    run("hardening-check /usr/bin/vomra-tarn", &out);
    std::vector<std::string> report = lines(out);
    ASSERT_EQ(report.size(), 8u) << out;
    for (const char *what : {"Position Independent Executable: yes", "Stack protected: yes",
                             "Fortify Source functions: yes", "Read-only relocations: yes",
                             "Immediate binding: yes"})
        EXPECT_NE(out.find(std::string(" ") + what), std::string::npos) << out;
    EXPECT_TRUE(out.find(" Stack clash protection: yes") != std::string::npos ||
                out.find(" Stack clash protection: unknown, no -fstack-clash-protection instructions found") !=
                    std::string::npos)
        << out;
    if (architecture() == "amd64" && start_files_have_cf_marks()) {
        EXPECT_NE(out.find(" Control flow integrity: yes"), std::string::npos) << out;
    }
}

// The installed program, against servers of the test's own: its window,
// its ports, a burst limited to the threshold of 0 dB, and SIGINT.
void run_installed_program()
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    vt::Proc p({"/usr/bin/vomra-tarn", "-k", "2", "-s", jackd.name()}, {"DISPLAY=" + xvfb.display()});
    Window w = vt::await_window(xvfb.conn(), "vomra-tarn");
    ASSERT_NE(w, (Window) None) << "status " << p.wait(0) << ": " << p.err();
    char *title = nullptr;
    ASSERT_TRUE(XFetchName(xvfb.conn(), w, &title));
    EXPECT_STREQ(title, "vomra-tarn");
    XFree(title);
    {
        vt::JackPeer peer(jackd.name(), 2);
        ASSERT_TRUE(peer.connect_to("vomra-tarn"));
        std::vector<float> burst(24000);
        for (size_t i = 0; i < burst.size(); i++)
            burst[i] = 2.0f * (float) sin(2 * M_PI * 440.0 * (double) i / peer.rate());
        ASSERT_TRUE(peer.start({burst, burst}, 24000));
        ASSERT_TRUE(peer.wait_done());
        for (int c = 0; c < 2; c++) {
            float peak = 0;
            for (float v : peer.recorded(c)) peak = fmaxf(peak, fabsf(v));
            EXPECT_LE(peak, 1.0001f) << "channel " << c + 1;
            EXPECT_GT(peak, 0.9f) << "channel " << c + 1 << " did not come through";
        }
    }
    // The handler is installed after the window is built.
    EXPECT_TRUE(p.wait_catches(SIGINT)) << p.err();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(Package, InstallsRunsAndRemovesCleanly)
{
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (run("command -v dpkg && command -v dpkg-deb") != 0) GTEST_SKIP() << "no dpkg here";
    MachineLock lock;
    ASSERT_TRUE(lock.held()) << "another run of this test holds the lock for too long";

    ASSERT_NO_FATAL_FAILURE(build_package());
    ASSERT_NO_FATAL_FAILURE(check_control_fields());
    check_lintian();
    std::vector<std::string> files = package_files();
    const std::vector<std::string> expected = {
        "/usr/bin/vomra-tarn",
        MAN_PAGE,
        DOC_DIR + "/changelog.gz",
        DOC_DIR + "/copyright",
        "/usr/share/applications/" + APP_ID + ".desktop",
        "/usr/share/metainfo/" + APP_ID + ".metainfo.xml",
        "/usr/share/icons/hicolor/48x48/apps/vomra-tarn.png",
        "/usr/share/icons/hicolor/64x64/apps/vomra-tarn.png",
        "/usr/share/icons/hicolor/128x128/apps/vomra-tarn.png",
        "/usr/share/icons/hicolor/256x256/apps/vomra-tarn.png",
        "/usr/share/icons/hicolor/scalable/apps/vomra-tarn.svg",
        DATA_DIR + "/parsect.png",
        DATA_DIR + "/redvomra.png",
        DATA_DIR + "/hmeter0.png",
        DATA_DIR + "/hmeter1.png",
        DATA_DIR + "/parsect@4x.png",
        DATA_DIR + "/redvomra@4x.png",
        DATA_DIR + "/hmeter0@4x.png",
        DATA_DIR + "/hmeter1@4x.png",
        DATA_DIR + "/limiter-sink.conf",
        SERVICE,
#ifdef PKG_LV2
        "/usr/lib/lv2/vomra-tarn.lv2/manifest.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-1.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-2.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-6.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-8.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-tp-1.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-tp-2.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-tp-6.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/limiter-tp-8.ttl",
        "/usr/lib/lv2/vomra-tarn.lv2/vomra-tarn-ui.so",
        "/usr/lib/lv2/vomra-tarn.lv2/vomra-tarn.so",
#endif
    };
    std::vector<std::string> sorted = files, want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);

    std::string state = package_state();
    if (!state.empty())
        GTEST_SKIP() << "vomra-tarn is installed on this machine already (" << state
                     << "); leaving it alone";
    for (auto &f : files)
        if (exists(f)) GTEST_SKIP() << f << " exists already; the package would overwrite it";

    Installation inst;
    std::string out;
    inst.installed = true;
    ASSERT_EQ(run_dpkg("-i " + quote(DEB), &out), 0) << out;
    EXPECT_EQ(package_state(), "installed");
    for (auto &f : files) EXPECT_TRUE(exists(f)) << f;
    // dpkg knows every file as the package's.
    ASSERT_EQ(run("dpkg -L vomra-tarn", &out), 0) << out;
    std::vector<std::string> listed = lines(out);
    for (auto &f : expected)
        EXPECT_NE(std::find(listed.begin(), listed.end(), f), listed.end()) << "dpkg -L lacks " << f;
    check_installed_documents();
    check_service();
    check_hardening();

    run_installed_program();
#ifdef PKG_LV2
    // Plugin hosts find the plugins where Debian's plugin packages live.
    ASSERT_EQ(run("env -u LV2_PATH HOME=/nonexistent lv2ls", &out), 0) << out;
    for (const char *n : {"1", "2", "6", "8"})
        EXPECT_NE(out.find(std::string("urn:vomra-tarn:limiter-") + n + "\n"), std::string::npos)
            << out;
#endif

    ASSERT_EQ(inst.purge(), 0) << inst.purge_output;
    EXPECT_EQ(package_state(), "");
    for (auto &f : files) EXPECT_FALSE(exists(f)) << f << " is still there";
    EXPECT_FALSE(exists(DATA_DIR)) << DATA_DIR << " is still there";
}

}  // namespace
