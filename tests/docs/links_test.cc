// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The links of the README, ARCHITECTURE.md and the manual's pages: every
// relative link names a file or folder of the tree, and every #anchor a
// heading of the page it points into, as a forge (GitHub-style heading
// slugs) and a checkout both resolve them.

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdint.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/textfile.h"

namespace fs = std::filesystem;

namespace {

// Markdown pages are scanned line by line for link targets, and each relative target is resolved
// against the folder of its page. pages() picks the files; broken_links() reads one, takes its
// targets from links_of(), passes over those has_scheme() accepts, then checks the path on disk
// and the anchor against anchors_of(). Links and headings are both looked for outside fences only,
// so is_fence() has to serve both scans alike. The checker takes its root as an argument, so the
// same code runs on a small temporary tree with known faults and on the real sources.
const fs::path SOURCE = DOCS_SOURCE_DIR;

using vt::lines_of;
using vt::read_file;

// A fence may be indented by up to three spaces; from four on the line is no fence here. Longer
// runs of ticks or tildes match too, as only the first three characters are compared.
bool is_fence(const std::string &line)
{
    size_t i = line.find_first_not_of(' ');
    return i != std::string::npos && i < 4 && (line.compare(i, 3, "```") == 0 || line.compare(i, 3, "~~~") == 0);
}

// The line without its code spans, which hold no links.
std::string without_code(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '`') {
            out += line[i++];
            continue;
        }
        // When the ticks run to the end of the line the search gives npos; i + run then comes back
        // to npos, which is above the size, and the next line cuts run to what is left.
        size_t run = line.find_first_not_of('`', i) - i;
        if (i + run > line.size()) run = line.size() - i;
        const std::string ticks(run, '`');
        size_t close = line.find(ticks, i + run);
        // Ticks with no partner later on the line are plain text: they are copied and the scan
        // goes on right after them, so a link behind a stray tick is still found.
        if (close == std::string::npos) {
            out += line.substr(i, run);
            i += run;
        } else {
            i = close + run;
        }
    }
    return out;
}

struct Link
{
    // Counted from 1, for the messages of broken_links().
    int line;
    std::string target;
};

// Inline links and images, [text](target) and ![alt](target), and
// reference definitions, [label]: target; not in code.
std::vector<Link> links_of(const std::string &markdown)
{
    std::vector<Link> links;
    bool fenced = false;
    int n = 0;
    for (const std::string &raw : lines_of(markdown)) {
        // Counted before any line is skipped, so fences and the lines inside them keep the
        // numbering in step with the page.
        n++;
        if (is_fence(raw)) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        const std::string line = without_code(raw);
        size_t first = line.find_first_not_of(' ');
        // A definition only if the line's first ']' is the one before the colon: "[a](b) [c]: d"
        // fails this and is searched for inline links instead.
        if (first != std::string::npos && line[first] == '[') {
            size_t colon = line.find("]:", first);
            if (colon != std::string::npos && line.find(']', first) == colon) {
                // Reading one word skips the blanks before the target and drops a title after it.
                std::istringstream rest(line.substr(colon + 2));
                std::string target;
                if (rest >> target) links.push_back({n, target});
                continue;
            }
        }
        // Searching for "](" rather than '[' covers links and images alike, and going on just
        // behind it finds both targets of an image inside a link, [![alt](pic.png)](page.md).
        for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
            size_t close = line.find(')', at + 2);
            if (close == std::string::npos) break;
            std::string target = line.substr(at + 2, close - at - 2);
            // An optional title after the target.
            size_t space = target.find(' ');
            // From 'a.md "Title"' only a.md is kept. An empty target stays empty and is still
            // recorded, so that broken_links() can report it.
            if (space != std::string::npos) target = target.substr(0, space);
            if (target.size() > 1 && target.front() == '<' && target.back() == '>')
                target = target.substr(1, target.size() - 2);
            links.push_back({n, target});
        }
    }
    return links;
}

// The anchor a forge gives a heading: lower case, spaces to hyphens, and
// everything but letters, digits, hyphens and underscores left out (in
// ASCII; other characters stay, apart from punctuation and symbols).
std::string slug_of(const std::string &heading)
{
    // The text as it is shown: no code ticks, emphasis or link targets.
    std::string text;
    for (size_t i = 0; i < heading.size(); i++) {
        char c = heading[i];
        if (c == '`' || c == '*') continue;
        // Jumps to the closing parenthesis, which the loop's own i++ then passes: "[True
        // peak](true-peak.md)" leaves "True peak".
        if (c == ']' && i + 1 < heading.size() && heading[i + 1] == '(') {
            size_t close = heading.find(')', i);
            if (close != std::string::npos) {
                i = close;
                continue;
            }
        }
        if (c == '[' || c == ']') continue;
        text += c;
    }
    std::string slug;
    // Hyphens are not merged: in "Ports − in_1" the minus sign goes but the spaces on both sides
    // stay, which gives "ports--in_1".
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char) text[i];
        if (c < 0x80) {
            if (isalnum(c)) slug += (char) tolower(c);
            else if (c == ' ') slug += '-';
            else if (c == '-' || c == '_') slug += (char) c;
            i++;
            continue;
        }
        // One UTF-8 sequence.
        size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // The lead byte's payload bits, to which each following byte adds six: é is C3 A9, so 3 <<
        // 6 | 0x29 = 0xe9, a letter that stays; × is C3 97, so 0xd7, which is dropped.
        uint32_t cp = c & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
        // The bound on i + k keeps a sequence cut off at the end of the text from being read past
        // it.
        for (size_t k = 1; k < len && i + k < text.size(); k++) cp = (cp << 6) | ((unsigned char) text[i + k] & 0x3f);
        const bool symbol = (cp >= 0xa0 && cp <= 0xbf) || cp == 0xd7 || cp == 0xf7 || (cp >= 0x2000 && cp <= 0x2bff)
                            || (cp >= 0x3000 && cp <= 0x303f);
        // The original bytes are copied, so letters outside ASCII keep their case.
        if (!symbol) slug += text.substr(i, len);
        i += len;
    }
    return slug;
}

// The anchors of a page's ATX headings, the second of a name with "-1".
std::set<std::string> anchors_of(const std::string &markdown)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool fenced = false;
    for (const std::string &line : lines_of(markdown)) {
        if (is_fence(line)) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        // The index of the first other character is also the number of hashes. One to six followed
        // by a space make a heading; npos, for an empty line or one of hashes alone, is turned
        // away before line[hashes] is read.
        size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ') continue;
        std::string text = line.substr(hashes + 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '#')) text.pop_back();
        std::string slug = slug_of(text);
        // A reference into the map, 0 for a new slug, so the increment below is remembered: two
        // "Notes" headings give "notes" and "notes-1", and "notes-2" does not exist.
        int &count = seen[slug];
        anchors.insert(count ? slug + "-" + std::to_string(count) : slug);
        count++;
    }
    return anchors;
}

// True for targets that point outside the tree, such as "https:..." or "mailto:...", and for
// "//host/path". A colon after a slash or '#' makes no scheme, so "docs/a:b.md" stays relative.
bool has_scheme(const std::string &target)
{
    if (target.rfind("//", 0) == 0) return true;
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; i++)
        if (!isalnum((unsigned char) target[i]) && target[i] != '+' && target[i] != '-' && target[i] != '.')
            return false;
    return isalpha((unsigned char) target[0]);
}

// What is wrong with the relative links of page (relative to root), one
// line each; empty when they all resolve.
std::vector<std::string> broken_links(const fs::path &root, const fs::path &page)
{
    std::vector<std::string> broken;
    const std::string text = read_file(root / page);
    for (const Link &l : links_of(text)) {
        if (has_scheme(l.target)) continue;
        const std::string where = page.generic_string() + ":" + std::to_string(l.line) + ": (" + l.target + ") ";
        size_t hash = l.target.find('#');
        // Without a '#', hash is npos and substr() takes the whole target.
        const std::string path = l.target.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : l.target.substr(hash + 1);
        if (path.empty() && anchor.empty()) {
            broken.push_back(where + "is empty");
            continue;
        }
        // Normalised by its text alone, without looking at the disk: from docs/usage.md,
        // "../README.md" becomes "README.md", while "../../outside.md" becomes "../outside.md" and
        // is caught by its leading "..".
        fs::path to = path.empty() ? page : (page.parent_path() / path).lexically_normal();
        // The test for empty must come first, as begin() of an empty path may not be dereferenced.
        if (to.empty() || *to.begin() == "..") {
            broken.push_back(where + "leaves the source tree");
            continue;
        }
        if (!fs::exists(root / to)) {
            broken.push_back(where + "names no file or folder");
            continue;
        }
        if (anchor.empty()) continue;
        if (to.extension() != ".md") {
            broken.push_back(where + "has an anchor into a file that is not Markdown");
            continue;
        }
        // A link into its own page reuses the text already read. The comparison needs page in the
        // same normalised, root-relative form as to.
        const std::set<std::string> anchors = anchors_of(to == page ? text : read_file(root / to));
        if (!anchors.count(anchor)) broken.push_back(where + "names no heading of " + to.generic_string());
    }
    return broken;
}

// The pages whose links are checked: the README, the architecture map, the
// manual's pages and the benchmarks' notes.
std::vector<fs::path> pages(const fs::path &root)
{
    std::vector<fs::path> v = {"README.md", "ARCHITECTURE.md"};
    for (const char *dir : {"docs", "bench"}) {
        // The directory iterator throws on a folder that does not exist, so an absent one is
        // passed over.
        if (!fs::is_directory(root / dir)) continue;
        for (auto &e : fs::recursive_directory_iterator(root / dir))
            if (e.is_regular_file() && e.path().extension() == ".md") v.push_back(e.path().lexically_relative(root));
    }
    return v;
}

TEST(DocLinks, HeadingsGetTheSlugsOfAForge)
{
    const struct
    {
        const char *heading, *slug;
    } cases[] = {
        {"Quick start", "quick-start"},
        {"On PipeWire's JACK", "on-pipewires-jack"},
        {"ARM (Raspberry Pi and other 64-bit boards)", "arm-raspberry-pi-and-other-64-bit-boards"},
        {"Engine (`bench/engine`)", "engine-benchengine"},
        {"The \"Limiter\" sink", "the-limiter-sink"},
        {"Speed: 4× the *engine*", "speed-4-the-engine"},
        {"Ports − in_1 … out_N", "ports--in_1--out_n"},
        {"See [True peak](true-peak.md) here", "see-true-peak-here"},
        {"Café 2", "café-2"},
    };
    for (auto &c : cases) EXPECT_EQ(slug_of(c.heading), c.slug) << c.heading;
}

// A small tree of pages with one link of each kind, good and bad.
class DocLinksFixture : public ::testing::Test
{
protected:
    // The line numbers in the expected messages below count the lines of docs/usage.md, so adding
    // or removing one here shifts them.
    void SetUp() override
    {
        ASSERT_FALSE(root.empty());
        write("README.md", "# Top\n\n## Quick start\n\nSee [usage](docs/usage.md#options-and-x-resources).\n");
        write("tools/run.sh", "#!/bin/sh\n");
        write("docs/pic.png", "");
        write("docs/usage.md",
              "# Running\n\n## Options and X resources\n\n## Notes\n\n## Notes\n\n"
              "```\n[in a fence](nowhere.md)\n```\n"
              "Good: [top](../README.md#quick-start), [self](#notes-1), [tools](../tools/), "
              "[script](../tools/run.sh), ![pic](pic.png), [web](https://example.invalid/x#y), "
              "[mail](mailto:a@example.invalid), `[in code](nowhere.md)`.\n"
              "Bad: [gone](gone.md), [anchor](../README.md#quick), [third](#notes-2),\n"
              "[out](../../outside.md), [script anchor](../tools/run.sh#L1), [empty]().\n"
              "[ref]: ../README.md#top\n"
              "[badref]: ../README.md#bottom\n");
    }
    void write(const char *name, const std::string &text) { tree.write(name, text); }

    vt::TempTree tree;
    // Must stay declared after tree, since members are initialised in the order of their
    // declaration.
    const fs::path &root = tree.root();
};

TEST_F(DocLinksFixture, FindsEveryBrokenLinkAndNoGoodOne)
{
    EXPECT_TRUE(broken_links(root, "README.md").empty());
    std::vector<std::string> broken = broken_links(root, "docs/usage.md");
    const std::vector<std::string> expected = {
        "docs/usage.md:13: (gone.md) names no file or folder",
        "docs/usage.md:13: (../README.md#quick) names no heading of README.md",
        "docs/usage.md:13: (#notes-2) names no heading of docs/usage.md",
        "docs/usage.md:14: (../../outside.md) leaves the source tree",
        "docs/usage.md:14: (../tools/run.sh#L1) has an anchor into a file that is not Markdown",
        "docs/usage.md:14: () is empty",
        "docs/usage.md:16: (../README.md#bottom) names no heading of README.md",
    };
    // Compares the whole list in page order, so a good link reported by mistake fails as surely as
    // a bad one missed.
    EXPECT_EQ(broken, expected);
}

TEST(DocLinks, EveryRelativeLinkOfTheDocsResolves)
{
    const std::vector<fs::path> checked = pages(SOURCE);
    // pages() lists these two without checking that they exist, so that is settled before either
    // is read.
    ASSERT_TRUE(fs::exists(SOURCE / "README.md"));
    ASSERT_TRUE(fs::exists(SOURCE / "ARCHITECTURE.md"));
    // Gathered over all pages, so one run shows every broken link at once.
    std::string all;
    size_t docs = 0;
    for (const fs::path &p : checked) {
        if (*p.begin() == "docs") docs++;
        for (const std::string &b : broken_links(SOURCE, p)) all += "\n  " + b;
    }
    // pages() skips an absent docs folder silently; without this count the test could pass with
    // the manual unchecked.
    EXPECT_GT(docs, 0u) << "no pages in docs/";
    EXPECT_TRUE(all.empty()) << "broken links:" << all;
}

}  // namespace
