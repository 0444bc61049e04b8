// This title's fixes in the devices' tables, filled before main in every
// binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_tables.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/gte/gte_observers.h"
#include "brevian/sio/sio_observers.h"
#include "brevian/title/card_unstick.h"
#include "brevian/title/qov_intro_ot.h"

extern "C" void brevian_title_register(void) {
    g_gte_observers.after_rtpt = qov_after_rtpt;

    SioCardObservers& s = g_sio_card_observers;
    s.txn_closed = title_card_txn_closed;
    s.step = title_card_unstick_step;
    s.handoff_words = title_card_handoff_words;
    g_gpu_observers.vblank_card_pump = title_card_unstick_pump;
    g_core_machine_hooks.card_unstick_pump = title_card_unstick_pump;
    g_core_bus_routes.hold_imask_bit7 = title_card_hold_imask_bit7;
}

namespace {
const brevian::RunAtStart s_registered(brevian_title_register);
}  // namespace
