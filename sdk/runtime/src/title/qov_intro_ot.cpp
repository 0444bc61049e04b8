// Ordering-table hints for one 2D scene of this title: the scene's batch and
// sibling ordering-table bases (noted by the block-leader hook), and the
// optional redirect after an RTPT from the scene's four projection sites
// that links the primitives into a remembered table at a depth-sorted slot.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "brevian/title/qov_intro_ot.h"
#include "brevian/common/psx_common.h"

namespace {

constexpr uint32_t kTagCode = 0x45444F43u;  // "CODE"
constexpr uint32_t kTagGlow = 0x574F4C47u;  // "GLOW"
constexpr uint32_t kTagBox = 0x5F584F42u;   // "BOX_"

uint32_t s_wood_batch_ot = 0;
uint32_t s_wood_batch_ot_code = 0;
uint32_t s_wood_batch_ot_glow = 0;
uint32_t s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

// The ordering tables of the scene live in 0x800F0000..0x800F7FFC.
inline bool in_window(uint32_t base) { return (base & ~0x7FFCu) == 0x800F0000u; }

struct Settings {
    bool read = false;
    bool batch = false;
    bool avsz = false;
    int bias = 0;
    int idx = -1;
};
Settings s_settings;

// Leading decimal digits with an optional sign; 0 when there are none.
int leading_int(const char* t) {
    if (!t) return 0;
    bool neg = false;
    if (*t == '+' || *t == '-') neg = *t++ == '-';
    long v = 0;
    while (std::isdigit((unsigned char)*t) && v < 100000000L) v = v * 10 + (*t++ - '0');
    return (int)(neg ? -v : v);
}

void read_settings() {
    s_settings.read = true;
    s_settings.batch = psx_env_flag("PSX_QOV_SIB_OT_BATCH") != 0;
    s_settings.avsz = psx_env_flag("PSX_QOV_SIB_OT_AVSZ") != 0;
    s_settings.bias = leading_int(psx_env_text("PSX_QOV_SIB_OT_BIAS"));
    const char* idx = psx_env_text("PSX_QOV_SIB_OT_IDX");
    s_settings.idx = idx ? leading_int(idx) : -1;
    if (s_settings.batch)
        std::printf(PSX_LOG_HOST "PSX_QOV_SIB_OT_BATCH enabled (bias=%d idx=%d)\n", s_settings.bias, s_settings.idx);
    else if (s_settings.avsz)
        std::printf(PSX_LOG_HOST "PSX_QOV_SIB_OT_AVSZ enabled (main OTZ>>5, bias=%d)\n", s_settings.bias);
}

}  // namespace

extern "C" void psx_qov_note_wood_batch_ot(uint32_t base) {
    if (in_window(base)) s_wood_batch_ot = base;
}

extern "C" void psx_qov_note_wood_batch_ot_tagged(uint32_t base, uint32_t tag) {
    if (!in_window(base)) return;
    s_wood_batch_ot = base;
    if (tag == kTagCode) s_wood_batch_ot_code = base;
    else if (tag == kTagGlow) s_wood_batch_ot_glow = base;
    else if (tag == kTagBox) s_wood_batch_ot_box = base;
}

extern "C" uint32_t psx_qov_wood_batch_ot(void) {
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

extern "C" void psx_qov_note_sibling_ot_hint(uint32_t base) {
    if (in_window(base)) s_sibling_ot_hint = base;
}

extern "C" uint32_t psx_qov_sibling_ot_hint(void) { return s_sibling_ot_hint; }

extern "C" void qov_after_rtpt(CPUState* cpu, uint32_t caller_ra, int16_t zsf3, uint16_t sz1, uint16_t sz2,
                               uint16_t sz3) {
    if (__builtin_expect(!s_settings.read, 0)) read_settings();
    if (!s_settings.batch && !s_settings.avsz) return;
    const uint32_t ra = caller_ra;
    if (ra != 0x80069C3Cu && ra != 0x80069C60u && ra != 0x80069C84u && ra != 0x80069CA8u) return;
    uint32_t base;
    if (s_settings.batch) {
        base = psx_qov_wood_batch_ot();
        if (!base) base = psx_qov_sibling_ot_hint();
        if (!base) return;
    } else {
        const uint32_t a3 = cpu->gpr[7];
        if (a3 < 4092u) return;
        base = a3 - 4092u;  // 1023 slots of 4 bytes below the end
        if (!base) return;
    }
    int64_t slot;
    if (s_settings.idx >= 0) {
        slot = s_settings.idx;
    } else {
        slot = (((int64_t)zsf3 * ((int64_t)sz1 + sz2 + sz3)) >> 17) + s_settings.bias;
        if (slot < 1) slot = 0;
    }
    if (slot > 2047) slot = 2047;
    cpu->gpr[18] = base + (uint32_t)slot * 4u;
}

extern "C" void qov_reset_settings_for_tests(void) { s_settings = Settings{}; }
