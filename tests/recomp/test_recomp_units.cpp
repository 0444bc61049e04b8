// The split of generated code into units: bounded, in address order, the
// same for the same input, and local: a change in one function changes only
// the units of its window (and the dispatch unit, which carries the image's
// digests).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brevian_codegen.h"
#include "mips_asm.h"

using namespace Brevian::Codegen;
using namespace mips;

namespace {

constexpr uint32_t kBase = 0x80010000u;

// A program of n functions of varied length: each stores, loads, adds,
// branches over a few instructions and calls the one before it.
struct Prog {
    std::vector<uint32_t> words;
    std::vector<uint32_t> entries;
};

Prog program(uint32_t bytes, uint32_t long_body_words = 0) {
    Prog p;
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    while ((p.words.size() + 64) * 4 < bytes) {
        const uint32_t at = kBase + (uint32_t)p.words.size() * 4;
        p.entries.push_back(at);
        std::vector<uint32_t>& w = p.words;
        w.insert(w.end(), {addiu(sp, sp, -24), sw(ra, 20, sp), lui(t7, 0x801F)});
        const uint32_t len = p.entries.size() == 3 && long_body_words ? long_body_words : 8 + rnd(120);
        for (uint32_t k = 0; k < len; k++) {
            switch (rnd(5)) {
            case 0: w.push_back(lw(t0 + rnd(4), (int32_t)rnd(256) * 4, t7)); break;
            case 1: w.push_back(sw(t0 + rnd(4), (int32_t)rnd(256) * 4, t7)); break;
            case 2: w.insert(w.end(), {bne(t0, zero, 2), nop(), addiu(t1, t1, 1)}); break;
            default: w.push_back(addu(t0 + rnd(4), t0 + rnd(4), t0 + rnd(4))); break;
            }
        }
        if (p.entries.size() > 1) w.insert(w.end(), {jal(p.entries[p.entries.size() - 2]), nop()});
        w.insert(w.end(), {lw(ra, 20, sp), nop(), jr(ra), addiu(sp, sp, 24)});
    }
    return p;
}

Output generate_prog(const Prog& p) {
    Input in;
    in.source = "units.exe";
    for (uint32_t w : p.words)
        for (int b = 0; b < 4; b++) in.bytes.push_back((uint8_t)(w >> (8 * b)));
    in.image_base = kBase;
    in.regions.push_back({0, (uint32_t)in.bytes.size(), kBase, kBase & 0x1FFFFFu});
    in.exe = true;
    in.seeds = p.entries;
    in.whole_image = true;
    in.image_id = "units";
    Output out;
    std::string err;
    EXPECT_TRUE(generate(in, "units", out, err)) << err;
    return out;
}

// The window image address a unit's stem names ("units_full_80011000_2" gives
// 0x80011000), or 0 for the stubs unit.
uint32_t window_of(const std::string& stem) {
    const std::string head = "units_full_";
    if (stem.rfind(head, 0) != 0 || stem == "units_full_stubs") return 0;
    return (uint32_t)std::stoul(stem.substr(head.size(), 8), nullptr, 16);
}

size_t bodies_in(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\nvoid PSXG(func_"); at != std::string::npos; at = text.find("\nvoid PSXG(func_", at + 1))
        if (text.compare(at + 24, 5, "_cont") != 0) n++;
    return n;
}

}  // namespace

TEST(RecompUnits, SizesGiveBoundedUnitsInAddressOrder) {
    struct Case {
        uint32_t bytes, long_body;
    } cases[] = {
        {4u << 10, 0},
        {64u << 10, 0},
        {512u << 10, 0},
        {64u << 10, 6000},  // one body far past the bound, alone in its unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Prog p = program(c.bytes, c.long_body);
        const Output out = generate_prog(p);
        // At least one unit for every window that holds an entry.
        std::map<uint32_t, int> windows;
        for (uint32_t e : p.entries) windows[(e - kBase) / kUnitWindowBytes]++;
        ASSERT_GE(out.units.size(), windows.size() + 1);
        EXPECT_EQ(out.units.back().stem, "units_full_stubs");
        EXPECT_LE(out.units.size(), c.bytes / kUnitWindowBytes * 3 + 2);
        size_t bodies = 0;
        uint32_t last_window = 0;
        bool alone = false;
        for (size_t k = 0; k + 1 < out.units.size(); k++) {
            const Unit& u = out.units[k];
            const uint32_t w = window_of(u.stem);
            ASSERT_NE(w, 0u) << u.stem;
            EXPECT_EQ((w - kBase) % kUnitWindowBytes, 0u) << u.stem;
            EXPECT_GE(w, last_window) << u.stem;  // address order
            last_window = w;
            const size_t n = bodies_in(u.text);
            EXPECT_GE(n, 1u) << u.stem;
            if (u.text.size() > kUnitMaxBytes) {
                EXPECT_EQ(n, 1u) << u.stem << ": only a unit of one body passes the bound";
                alone = true;
            }
            bodies += n;
        }
        EXPECT_EQ(bodies, out.bodies);
        EXPECT_EQ(alone, c.long_body != 0);
        // The list names every unit, the dispatch unit last.
        std::string want;
        for (const Unit& u : out.units) want += u.stem + ".c\n";
        EXPECT_EQ(units_list("units", out), want + "units_dispatch.c\n");
    }
}

TEST(RecompUnits, SameInputSameUnits) {
    const Prog p = program(96u << 10);
    const Output a = generate_prog(p), b = generate_prog(p);
    ASSERT_EQ(a.units.size(), b.units.size());
    for (size_t k = 0; k < a.units.size(); k++) {
        EXPECT_EQ(a.units[k].stem, b.units[k].stem);
        EXPECT_EQ(a.units[k].text, b.units[k].text) << a.units[k].stem;
    }
    EXPECT_EQ(a.dispatch_c, b.dispatch_c);
}

TEST(RecompUnits, OneFunctionChangedChangesOnlyItsWindow) {
    const Prog p = program(128u << 10);
    const Output before = generate_prog(p);
    std::map<std::string, std::string> old;
    for (const Unit& u : before.units) old[u.stem] = u.text;
    struct Change {
        const char* what;
        uint32_t word;  // replaces the first ADDU after the entry
    } changes[] = {
        {"an operand", addu(t3, t3, t3)},
        {"more code: a store", sw(t2, 64, t7)},
    };
    const uint32_t entry = p.entries[p.entries.size() / 2];
    const uint32_t window = kBase + (entry - kBase) / kUnitWindowBytes * kUnitWindowBytes;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Prog q = p;
        size_t at = (entry - kBase) / 4;
        while ((q.words[at] & 0xFC00003Fu) != 0x21u) at++;  // SPECIAL/ADDU
        q.words[at] = c.word;
        const Output after = generate_prog(q);
        size_t changed = 0;
        for (const Unit& u : after.units) {
            const auto it = old.find(u.stem);
            if (it != old.end() && it->second == u.text) continue;
            changed++;
            EXPECT_EQ(window_of(u.stem), window) << u.stem << " changed outside the window of 0x" << std::hex << entry;
        }
        EXPECT_GE(changed, 1u);
        // Every unit of another window is still there, as it was.
        for (const Unit& u : before.units)
            if (window_of(u.stem) != window) {
                bool found = false;
                for (const Unit& v : after.units) found |= v.stem == u.stem && v.text == u.text;
                EXPECT_TRUE(found) << u.stem;
            }
    }
}
