// What the overlay loader, the capture and the live compiler provide to the
// core, registered into the tables it owns: the loader's answers to the
// interpreter, the dirty-RAM tracker and the scheduler, the DMA controller's
// capture hooks, and the code provider "gcc". A static object runs it
// before main in every program that links this library (its CMake keeps
// brevian_overlay_register in the link).
#include "brevian/common/run_at_start.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_capture.h"
#include "brevian/overlay/overlay_loader.h"

namespace {

void backend_init(const char* configured_backend, int gcc_configured) {
    (void)overlay_backend_resolve(configured_backend, gcc_configured);
}

const CodeProvider kGcc = {"gcc",       autocompile_configured, autocompile_request, autocompile_busy,
                           autocompile_poll_main, backend_init};

const brevian::RunAtStart s_registered(brevian_overlay_register);

}  // namespace

extern "C" void brevian_overlay_register(void) {
    CoreOverlayServices& o = g_core_overlay;
    o.dispatch = overlay_loader_dispatch;
    o.call_native = overlay_loader_call_native;
    o.is_candidate = overlay_loader_is_candidate;
    o.note_code_write = overlay_loader_note_code_write;
    o.active_write_check = overlay_loader_active_write_check;
    o.resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    o.fp_enabled = overlay_fp_enabled;
    o.regs_snap = overlay_regs_snap;
    o.fp_log = overlay_fp_log;
    o.shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    o.shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    o.shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;

    g_dma_capture.before_dma = overlay_capture_before_dma;
    g_dma_capture.on_dma = overlay_capture_on_dma;

    code_provider_register(&kGcc);
}
