// Puts the netplay and rewind answers into the core's session table. A
// static object runs the registration before main in every program that
// links this library (its CMake keeps brevian_netplay_register in the link).
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_observers.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/netplay/psx_netplay_rb.h"
#include "brevian/netplay/psx_rewind.h"

extern "C" void brevian_netplay_register(void) {
    CoreSessionObservers& o = g_core_session;
    o.netplay_active = psx_netplay_active;
    o.netplay_is_resimulating = psx_netplay_is_resimulating;
    o.netplay_sim_tick = psx_netplay_sim_tick;
    o.netplay_cd_bisect_active = psx_netplay_cd_bisect_active;
    o.netplay_diag_snapshot = psx_netplay_diag_snapshot;
    o.netplay_poll_snap = psx_netplay_poll_snap;
    o.rb_recover_null_pc = psx_netplay_rb_recover_null_pc;
    o.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    o.rewind_poll = psx_rewind_poll;
}

namespace {
const brevian::RunAtStart s_registered(brevian_netplay_register);
}  // namespace
