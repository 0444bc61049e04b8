// Backdrop hooks (x remapping, window values, the window scan and its ring)
// and the aspect cone (containment, per-object state, queue guard).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/core/psx_interp.h"
#include "ws_test_config.h"

using namespace mips;
using namespace wstest;

namespace {

// Every test starts from reset_machine(), which the ring tests depend on: their sequence numbers
// count from the first note made inside the test itself.
class WsBackdrop : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
};

TEST_F(WsBackdrop, XRemap) {
    struct Case {
        int num, den, mode, x, out;
    } cases[] = {
        {16, 9, 1, 0, 40},   {16, 9, 1, 320, 280}, {16, 9, 1, 160, 160}, {16, 9, 1, 161, 161},
        {16, 9, 2, 0, -53},  {16, 9, 2, 320, 373}, {16, 9, 2, 160, 160}, {4, 3, 0, 0, 0},
        {4, 3, 0, 0x1FFFF, -1},  // the stored half-word, sign-extended
    };
    // Both modes scale the distance from the screen centre, 160. Mode 1 multiplies by 3/4, so x 0
    // gives 160 - 120 = 40, and 161 gives 160.75, which rounds back to 161. Mode 2 multiplies by
    // 4/3, so x 0 gives 160 - 213.3, or -53.
    for (const Case& c : cases) {
        configure(c.num, c.den, c.mode);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.out) << c.num << ":" << c.den << " mode " << c.mode << " x " << c.x;
    }
}

// The second argument picks the edge: 0 is the start column and 1 the end column, which the ring
// stores as kinds 1 and 2.
TEST_F(WsBackdrop, WindowValue) {
    configure(16, 9, 2);
    EXPECT_EQ(psx_ws_backdrop_preload(), 0);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 100u);  // automatic detection off: unchanged
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    // A margin of -1 opens the window completely: the start becomes 0 and the end 0x7FFF, whatever
    // the original value was.
    g_ws_bd_margin = -1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 5), 0u);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, -5), 0x7FFFu);
    // A margin of 0 or more moves each edge outwards by that many columns, so 100 becomes 96 or
    // 104.
    g_ws_bd_margin = 4;
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 5), 96u);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 104u);
    configure(16, 9, 1);  // not native-wide: no preload
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 100u);

    // The four calls from outside the interpreter are in the ring.
    char buf[4096];
    // The calls made while detection was off or outside native-wide mode returned their input and
    // left no entry, so four of the six calls are counted.
    const int n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_EQ((int)std::strlen(buf), n);
    EXPECT_EQ(std::string(buf).rfind("\"seq\":4,\"n\":4,\"ents\":[{\"f\":0,\"pc\":\"00000000\",\"k\":1,\"wc\":5,\"o\":100,"
                                     "\"fin\":0,",
                                     0),
              0u)
        << buf;
    // The second call passed a width of -5 and is stored as 5: the ring keeps the magnitude of the
    // column count.
    EXPECT_NE(std::string(buf).find("\"k\":2,\"wc\":5,\"o\":100,\"fin\":32767"), std::string::npos) << buf;
    EXPECT_EQ(buf[n - 1], ']');
}

TEST_F(WsBackdrop, RingJsonTruncatesCleanly) {
    // 600 notes overflow the 512 entries, so the first 88 are overwritten. The oldest survivor has
    // address 0x80100000 + 4 * 88 = 0x80100160. The original value -5 goes in unsigned and must be
    // printed signed.
    for (int i = 0; i < 600; i++) psx_ws_backdrop_ring_note(0x80100000u + 4u * i, 1, 3, (uint32_t)-5, 7, 1, 2, 3, 4, 5);
    char big[1 << 17];
    const int n = psx_ws_backdrop_ring_json(big, sizeof big);
    const std::string s(big, (size_t)n);
    EXPECT_EQ(s.rfind("\"seq\":600,\"n\":512,\"ents\":[{\"f\":0,\"pc\":\"80100160\",\"k\":1,\"wc\":3,\"o\":-5,", 0), 0u)
        << s.substr(0, 120);  // oldest first: entry 88
    EXPECT_EQ(s.back(), ']');
    size_t count = 0;
    for (size_t p = s.find("{\"f\""); p != std::string::npos; p = s.find("{\"f\"", p + 1)) count++;
    EXPECT_EQ(count, 512u);

    // The capacities run from no room at all to room for several entries, so the cut falls at
    // different points of the header and of an entry.
    for (int cap : {0, 1, 10, 30, 250, 500, 1000}) {
        char buf[1024];
        // The fill makes a write past the capacity visible; buf[cap] stays inside the array
        // because the largest capacity is 1000 of 1024 bytes.
        std::memset(buf, 'X', sizeof buf);
        const int len = psx_ws_backdrop_ring_json(buf, cap);
        EXPECT_LT(len, std::max(cap, 1)) << cap;
        // With capacity 0 not even a terminator may be written, so strlen on the filled buffer
        // would run off its end.
        if (cap == 0) continue;
        EXPECT_EQ((int)std::strlen(buf), len) << cap;
        EXPECT_EQ(buf[cap], 'X') << cap;  // nothing past the capacity
        const std::string t(buf, (size_t)len);
        // An empty string is an acceptable result when the capacity is too small; anything longer
        // must be a closed list.
        if (len) {
            EXPECT_EQ(t.rfind("\"seq\":", 0), 0u) << cap;
            EXPECT_EQ(t.back(), ']') << cap << " " << t;
            // Whole entries only.
            EXPECT_TRUE(t.size() < 30 || t[t.size() - 2] == '[' || t[t.size() - 2] == '}') << t;
        }
    }
}

// camera x / 80 as a column count, then a start and an end column: the
// window the backdrop scan recognises.
const uint32_t kWindow[] = {
    lui(t0, 0x6666),   ori(t0, t0, 0x6667), lh(t1, 0x176, s1), nop(), mult(t1, t0), mfhi(t2), nop(),
    sra(t3, t2, 5),    addu(t4, zero, t3), subu(t6, t3, t7), addiu(t5, t4, 21), jr(ra), nop(),
};
// The multiplier 0x66666667 is 0.4 * 2^32, so MFHI yields x * 0.4 and the shift by 5 makes it x /
// 80. Camera x 800 gives 320, then column 10.
constexpr int kWindowN = sizeof kWindow / sizeof kWindow[0];

TEST_F(WsBackdrop, ScanFindsTheWindow) {
    const uint32_t base = 0x00120000u;
    WsBdRecord rec[32];
    // The return value is the number of records written, in address order. The scan only reads the
    // words; base supplies the addresses they are reported under.
    ASSERT_EQ(psx_ws_backdrop_scan(kWindow, kWindowN, base, rec, 32), 2);
    EXPECT_EQ(rec[0].addr, base + 8 * 4);  // the move: start (K > 0)
    EXPECT_EQ(rec[0].kind, 1);
    EXPECT_EQ(rec[0].cols, 21);
    EXPECT_EQ(rec[1].addr, base + 10 * 4);  // the ADDIU: end
    EXPECT_EQ(rec[1].kind, 2);

    uint32_t neg[kWindowN];
    std::memcpy(neg, kWindow, sizeof neg);
    // With a negative increment the ADDIU result lies left of the copied column, so the two kinds
    // swap: the move is now the end and the ADDIU the start.
    neg[10] = addiu(t5, t4, -21);
    ASSERT_EQ(psx_ws_backdrop_scan(neg, kWindowN, base, rec, 32), 2);
    EXPECT_EQ(rec[0].kind, 2);
    EXPECT_EQ(rec[1].kind, 1);

    // Each case replaces a single word of kWindow, at the given index. The pattern must match as a
    // whole, so one wrong word loses both sites rather than just its own.
    struct Broken {
        const char* what;
        int index;
        uint32_t word;
    } broken[] = {
        {"another multiplier", 1, ori(t0, t0, 0x6668)},
        {"another camera offset", 2, lh(t1, 0x178, s1)},
        {"a branch before the shift", 6, beq(t0, t1, 2)},
        {"a shift by 4", 7, sra(t3, t2, 4)},
        {"an increment of 0", 10, addiu(t5, t4, 0)},
        {"no increment of the column", 10, addiu(t5, t7, 21)},
    };
    for (const Broken& b : broken) {
        uint32_t w[kWindowN];
        std::memcpy(w, kWindow, sizeof w);
        w[b.index] = b.word;
        EXPECT_EQ(psx_ws_backdrop_scan(w, kWindowN, base, rec, 32), 0) << b.what;
    }
    EXPECT_EQ(psx_ws_backdrop_scan(kWindow, kWindowN, base, rec, 1), 1);  // capacity respected
}

// Runs single instructions of the window from RAM, so that detection, widening, the list bounds
// and the ring are exercised together through the interpreter.
TEST_F(WsBackdrop, InterpreterWidensDetectedWindow) {
    const uint32_t code = 0x80120000u;
    put_words(code, kWindow, kWindowN);
    configure(16, 9, 2);
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = 3;
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.gpr[t3] = 10;
    cpu.gpr[s7] = 2;                 // extent
    cpu.gpr[s4] = 0x80180000u;       // list base
    cpu.gpr[s0] = 0x80181000u;
    // The extent is 2, so the word at list base + 2 * 4 is the one read. Its 0x40 is an offset
    // from the base and, with 1024 more, gives the upper bound checked below.
    const uint32_t list_word = 0x40;
    put_words(0x80180000u + 8, &list_word, 1);
    uint32_t next = 0;
    exec_one_fetched(&cpu, code + 8 * 4, kWindow[8], &next);
    EXPECT_EQ(cpu.gpr[t4], 7u);  // start: 10 - 3
    // The ADDIU reads the t4 that the previous step already lowered to 7, so the order of these
    // two calls matters: 7 + 21, plus the margin 3, is 31.
    exec_one_fetched(&cpu, code + 10 * 4, kWindow[10], &next);
    EXPECT_EQ(cpu.gpr[t5], 7u + 21 + 3);  // end
    // The SUBU lies between the two sites and must keep its plain result, t3 - t7 = 10 - 0.
    exec_one_fetched(&cpu, code + 9 * 4, kWindow[9], &next);  // not a site
    EXPECT_EQ(cpu.gpr[t6], 10u);
    EXPECT_EQ(g_ws_backdrop_lo, 0x80180000u);
    EXPECT_EQ(g_ws_backdrop_hi, 0x80180000u + 0x40 + 1024);
    char buf[2048];
    psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"pc\":\"80120020\",\"k\":1,\"wc\":21,\"o\":10,\"fin\":7,\"ext\":2,"),
              std::string::npos)
        << buf;
    // Direct calls to the value hook are logged with pc 0, as in WindowValue. The interpreter logs
    // the real pc, and a second entry with pc 0 would mean the same access was noted twice.
    EXPECT_EQ(std::string(buf).find("\"pc\":\"00000000\""), std::string::npos) << buf;  // one entry per call

    // Rewritten code is scanned again: the move is gone.
    const uint32_t other = addu(t4, t3, t3);
    // The new word adds t3 to itself, giving 10 + 10 = 20. A scan result kept from before the
    // write would still subtract the margin here.
    put_words(code + 8 * 4, &other, 1);
    exec_one_fetched(&cpu, code + 8 * 4, other, &next);
    EXPECT_EQ(cpu.gpr[t4], 20u);
}

// ---- aspect cone ----

constexpr uint32_t kSite = 0x80110000u;
// Guest address of the view direction: three signed half-words in the order x, z, y, with 4096 as
// 1.0.
constexpr uint32_t kFwd = 0x80170000u;
// Guest address of the half-word that holds the current length of queue 0.
constexpr uint32_t kQueue = 0x80170010u;
// Byte offset of the type inside an object record; the type decides which queue's guard applies.
constexpr uint32_t kTypeOff = 8;

// Sets up one cone site at kSite and asks it about objects placed in guest RAM. Results follow the
// game's own test: 0 keeps the object and 1 rejects it. cone() must run before at(), since without
// a registered site the game's answer is simply returned.
class WsCone : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        configure(16, 9, 1);  // m = 53 + guard
        const int16_t fwd[3] = {0, 4096, 0};  // looking along +z
        std::memcpy(memory_get_ram_ptr() + (kFwd & 0x1FFFFF), fwd, sizeof fwd);
        set_queue(0);
    }
    // Registers a single site that expects SLTI v0, a0, 724 and reads the object from s0 and x, z,
    // y from a1, a2, a3. The hysteresis is in pixels and is added to the margin, so the default 20
    // gives 53 + 20 = 73.
    static void cone(uint32_t queue_guard, uint32_t hysteresis = 20, uint32_t reserve = 4) {
        const uint32_t a[] = {kSite}, e[] = {slti(v0, a0, 724)}, t[] = {724}, obj[] = {s0}, x[] = {a1}, z[] = {a2},
                       y[] = {a3}, q[] = {queue_guard};
        // Only queue 0 is described: 64 entries, used by objects of type 5 through bit 5 of the
        // mask.
        const uint32_t qa[3] = {kQueue, 0, 0}, qc[3] = {64, 0, 0}, qm[3] = {1u << 5, 0, 0};
        gpu_ws_set_aspect_cone(a, e, t, obj, x, z, y, q, 1, kFwd, kTypeOff, hysteresis, reserve, qa, qc, qm);
    }
    static void set_queue(uint16_t n) { std::memcpy(memory_get_ram_ptr() + (kQueue & 0x1FFFFF), &n, 2); }
    // Records lie 64 bytes apart, so different n never overlap; n = 1 is at 0x80160040.
    static uint32_t object(uint32_t n, uint8_t type = 5) {
        const uint32_t o = 0x80160000u + 64u * n;
        memory_get_ram_ptr()[(o + kTypeOff) & 0x1FFFFF] = type;
        return o;
    }
    // The frame counter is set before the query because slot age is measured against it. The
    // object is always 1000 ahead at view height, so x alone decides which band it falls in.
    static uint32_t at(uint32_t frame, uint32_t vanilla, uint32_t obj, int32_t x) {
        s_frame_count = frame;
        return psx_ws_aspect_cone_result(kSite, vanilla, obj, x, 1000, 0);
    }
    static WsAspectConeCounters counters() {
        WsAspectConeCounters c;
        psx_ws_aspect_cone_counters(&c, nullptr);
        return c;
    }
};

// With threshold 724 (about 45 degrees) an object 1000 ahead is inside the
// plain cone to |x| 1000, widened by 53 to 1331, by 73 to 1456.
TEST_F(WsCone, Containment) {
    // The threshold is a cosine in 1/1024 units, and the extent widens the half-width from 160 to
    // 160 + extent. For 53 the limit is 1000 * 213 / 160, about 1331. Thresholds 0 and 1024 and a
    // negative extent are never inside.
    struct Case {
        int32_t x, z, y, fx, fz, fy;
        uint32_t t;
        int extent, in;
    } cases[] = {
        {1000, 1000, 0, 0, 4096, 0, 724, 0, 1},   {1010, 1000, 0, 0, 4096, 0, 724, 0, 0},
        {1331, 1000, 0, 0, 4096, 0, 724, 53, 1},  {1333, 1000, 0, 0, 4096, 0, 724, 53, 0},
        {-1331, 1000, 0, 0, 4096, 0, 724, 53, 1}, {0, -1000, 0, 0, 4096, 0, 724, 53, 0},  // behind
        {0, 1000, 1100, 0, 4096, 0, 724, 256, 0},  // above the cone: no widening vertically
        {0, 1000, 0, 0, 4096, 0, 0, 53, 0},       {0, 1000, 0, 0, 4096, 0, 1024, 53, 0},
        {0, 1000, 0, 0, 0, 4096, 724, 53, 0},      // no horizontal view direction
        {0, 1000, 0, 0, 4096, 0, 724, -1, 0},
        {1000, 0, 0, 4096, 0, 0, 724, 0, 1},       // looking along +x
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.x, c.z, c.y, c.fx, c.fz, c.fy, c.t, c.extent), c.in)
            << c.x << "," << c.z << "," << c.y << " extent " << c.extent;
}

TEST_F(WsCone, SlotsExpireAfter120Frames) {
    cone(0);
    const uint32_t kept = object(1), expired = object(2);
    EXPECT_EQ(at(100, 0, kept, 0), 0u);  // the game keeps it: active
    EXPECT_EQ(at(100, 0, expired, 0), 0u);
    // x 1400 lies between 1331 and 1456, so it is kept only while the slot is active. Frame 220 is
    // exactly 120 after 100 and still counts; frame 221 does not.
    EXPECT_EQ(at(220, 1, kept, 1400), 0u);     // hysteresis band, slot kept
    EXPECT_EQ(at(221, 1, expired, 1400), 1u);  // fresh slot: not active
    const WsAspectConeCounters c = counters();
    EXPECT_EQ(c.calls, 4u);
    EXPECT_EQ(c.vanilla_keep, 2u);
    EXPECT_EQ(c.hysteresis_keep, 1u);
    EXPECT_EQ(c.outside_reject, 1u);
    // A rejected object loses its hysteresis.
    EXPECT_EQ(at(222, 1, kept, 1500), 1u);
    // 1500 was beyond even the hysteresis limit of 1456 and cleared the active state, so returning
    // to 1400 is not enough to be kept again.
    EXPECT_EQ(at(223, 1, kept, 1400), 1u);
}

// With guard 30 and hysteresis 40 the limits at depth 1000 are about 1331 (visible), 1519 (guard,
// m = 83) and 1769 (hysteresis, 123). Hence 1000, 1400 and 1600 each fall in a different band.
TEST_F(WsCone, QueueGuard) {
    gpu_ws_set_cull_guard_pixels(30);  // m = 83, visible keeps within 53
    cone(1, 40);
    const uint32_t obj = object(1);
    set_queue(60);  // capacity 64, reserve 4: full
    EXPECT_EQ(at(10, 1, obj, 1000), 0u);  // visible: not subject to the guard
    EXPECT_EQ(at(11, 1, obj, 1400), 1u);  // guard band: refused
    EXPECT_EQ(counters().queue_reject, 1u);
    // 59 is one below capacity minus reserve, 64 - 4 = 60, so there is room and the keep also
    // makes the object active.
    set_queue(59);
    EXPECT_EQ(at(12, 1, obj, 1400), 0u);
    EXPECT_EQ(counters().guard_keep, 1u);
    set_queue(60);
    EXPECT_EQ(at(13, 1, obj, 1600), 1u);  // hysteresis band, refused
    set_queue(10);
    EXPECT_EQ(at(14, 1, obj, 1600), 1u);  // the refusal left it inactive: no hysteresis
    EXPECT_EQ(counters().hysteresis_keep, 0u);
    EXPECT_EQ(at(15, 1, obj, 1400), 0u);  // guard keep: active
    EXPECT_EQ(at(16, 1, obj, 1600), 0u);  // hysteresis keep
    EXPECT_EQ(counters().hysteresis_keep, 1u);
    // Another type is not in queue 0: no guard; object 0 is refused.
    EXPECT_EQ(at(17, 1, object(3, 6), 1400), 0u);
    // The queue is full again, yet an object of type 6 is still kept in the guard band because no
    // queue's mask covers its type.
    set_queue(60);
    EXPECT_EQ(at(18, 1, object(4, 6), 1400), 0u);
    EXPECT_EQ(at(19, 1, 0, 1400), 1u);
    uint32_t hw[3];
    psx_ws_aspect_cone_counters(nullptr, hw);
    // The high-water mark holds the largest length seen, not the last one: the count had dropped
    // to 59 and 10 in between.
    EXPECT_EQ(hw[0], 60u);
}

TEST_F(WsCone, FallBackTo43ClearsTheTable) {
    cone(0);
    const uint32_t obj = object(1);
    // Activates the object first; otherwise the rejection after returning to 16:9 would prove
    // nothing about the table.
    EXPECT_EQ(at(10, 0, obj, 0), 0u);
    configure(4, 3, 1);
    EXPECT_EQ(at(11, 1, obj, 1400), 1u);  // identity: the game's answer
    EXPECT_EQ(counters().identity_43, 1u);
    configure(16, 9, 1);
    EXPECT_EQ(at(12, 1, obj, 1400), 1u);  // the hysteresis state is gone
    WsAspectConeCounters site;
    // The lookup ignores the segment bits, so the uncached mirror of the address finds the site.
    // Its call count survives the aspect changes although the object slots do not.
    ASSERT_EQ(psx_ws_aspect_cone_site_counters(kSite | 0xA0000000u, &site), 1);
    EXPECT_EQ(site.calls, 3u);
    EXPECT_EQ(psx_ws_aspect_cone_site_counters(kSite + 4, &site), 0);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 7, obj, 0, 1000, 0), 7u);  // no site: vanilla
}

TEST_F(WsCone, InterpreterAsksTheConeBeforeKeepSites) {
    cone(0);
    const uint32_t insn = slti(v0, a0, 724);
    const uint32_t ka[] = {kSite}, kw[] = {insn}, kr[] = {1};
    // The keep site would force the result to 1 for the same instruction, so the two mechanisms
    // give different answers and the test can tell which one was asked.
    gpu_ws_set_cull_keep_sites(ka, kw, kr, 1);
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    // 100 < 724 makes the SLTI yield 1, the game's rejection; without that the cone would have
    // nothing to overturn.
    cpu.gpr[a0] = 100;  // the game's cosine: below the threshold, rejected
    cpu.gpr[s0] = object(1);
    // Only the low half-word is the coordinate, read as signed; the upper bits must not push the
    // object out of view.
    cpu.gpr[a1] = 0xFFFF03E8u;  // low half 1000
    cpu.gpr[a2] = 1000;
    cpu.gpr[a3] = 0;
    put_words(kSite, &insn, 1);
    uint32_t next = 0;
    exec_one_fetched(&cpu, kSite, insn, &next);
    EXPECT_EQ(cpu.gpr[v0], 0u);  // visible in the widened cone (the keep site would say 1)
    cpu.gpr[a1] = 5000;
    exec_one_fetched(&cpu, kSite, insn, &next);
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_EQ(counters().visible_keep, 1u);
    EXPECT_EQ(counters().outside_reject, 1u);
    // Another instruction word at the site: the cone does not answer.
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, slti(v0, a0, 700), 1, &out), 0);
    // An instruction word of 0 is accepted without matching the registered one.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, 0, 1, &out), 1);
}

// Passes 70 sites with several null arrays: 64 are stored, so index 63 is found and 64 is not.
TEST_F(WsCone, SetterClampsAndClears) {
    uint32_t a[70], regs[70];
    for (int i = 0; i < 70; i++) {
        a[i] = 0x80110000u + 4u * i;
        regs[i] = 40;  // & 31 = 8
    }
    gpu_ws_set_aspect_cone(a, nullptr, nullptr, regs, regs, regs, regs, nullptr, 70, kFwd, 70000, 999, 999, nullptr,
                           nullptr, nullptr);
    WsAspectConeCounters c;
    EXPECT_EQ(psx_ws_aspect_cone_site_counters(a[63], &c), 1);
    EXPECT_EQ(psx_ws_aspect_cone_site_counters(a[64], &c), 0);
    // Threshold 0 (none given): never inside; the game's rejection stands.
    EXPECT_EQ(psx_ws_aspect_cone_result(a[0], 1, object(1), 0, 1000, 0), 1u);
    EXPECT_EQ(counters().calls, 1u);
    // Installing sites again starts the counters from zero.
    cone(0);
    EXPECT_EQ(counters().calls, 0u);
}

}  // namespace

namespace {

TEST_F(WsCone, DebugSnapshotAndSiteDebug) {
    cone(0);
    at(10, 0, object(1), 0);
    at(11, 1, object(2), 5000);
    // 512 of 4096 units per turn is 45 degrees. Widening its tangent by 213 / 160 gives about 53.1
    // degrees, which is the 604 expected below.
    psx_ws_angle_widen(512);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.x_margin, 53);
    EXPECT_EQ(d.activation_margin, 53);
    EXPECT_EQ(d.aspect_cone_calls, 2u);
    EXPECT_EQ(d.aspect_cone_vanilla_keep, 1u);
    EXPECT_EQ(d.aspect_cone_outside_reject, 1u);
    EXPECT_EQ(d.angle_calls, 1u);
    EXPECT_EQ(d.angle_max_widened, 604u);
    gpu_ws_set_margin_override(7);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.x_margin, 7);  // the override as is
    GpuWsAspectConeSiteDebug s;
    // The site is looked up by its physical address but reported with the 0x80000000 segment bit
    // set.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite & 0x1FFFFFFFu, &s), 1);
    EXPECT_EQ(s.address, kSite | 0x80000000u);
    EXPECT_EQ(s.cosine_threshold, 724u);
    EXPECT_EQ(s.object_reg, (uint32_t)s0);
    EXPECT_EQ(s.counters.calls, 2u);
    // A null output pointer is refused even though the site exists.
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, nullptr), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 8, &s), 0);
}

// With nothing drawn, the report still carries its full header and empty lists.
TEST_F(WsCone, UiGroupsJson) {
    char buf[2048];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    const std::string s(buf, (size_t)n);
    EXPECT_EQ(s.rfind("\"active\":1,\"squash\":0,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
                      "\"rejected\":{\"opcode\":0,",
                      0),
              0u)
        << s;
    EXPECT_NE(s.find("\"n\":0,\"rank_dropped\":[],\"items\":[]"), std::string::npos) << s;
    // A capacity that cuts the text short must still leave a terminated string, with the returned
    // length excluding the terminator.
    for (int cap : {1, 40, 200}) {
        std::memset(buf, 'X', sizeof buf);
        const int len = psx_ws_ui_groups_json(buf, cap);
        EXPECT_LT(len, cap);
        EXPECT_EQ((int)std::strlen(buf), len);
        EXPECT_EQ(buf[cap], 'X');
    }
}

}  // namespace
