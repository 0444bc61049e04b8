/* The hand-written test backend (guest_backend.c). */
#pragma once

#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const PsxBiosBackend TestBIOS_psx_bios_backend;
const PsxDispatchTable* test_backend_table(void);

/* RAM words the guest program reads and writes. */
enum {
    GB_ACK_VALUE = 0x2000,   /* what the ack handler writes to I_STAT */
    GB_DONE_FLAG = 0x2004,   /* the wait loop ends when non-zero */
    GB_SEEN_SR = 0x2008,     /* SR inside the ack handler */
    GB_SEEN_EPC = 0x200C,    /* EPC inside the ack handler */
    GB_NEST_COUNT = 0x2010,  /* entries into the nest handler */
    GB_NEST_RETURN = 0x2014, /* where the nest tail returns to */
    GB_SEEN_K0 = 0x2018,     /* k0 on entry to the probe handler */
    GB_CALLEE_MARK = 0x2020, /* 7 once the callee ran */
    GB_VECTOR_MARK = 0x2024, /* 9 once the vector target ran */
    GB_STOP_COUNT = 0x2028,  /* runs of the stop body */
    GB_SHELL_MARK = 0x202C,  /* 5 once the shell entry ran */
    GB_B_MARK = 0x2030,      /* 0xB once thread B ran */
    GB_A_RESUMED = 0x2034,   /* 0xA once thread A resumed at its saved ra */
    GB_SWITCH_TO = 0x2038,   /* the TCB thread A switches to */
};

#ifdef __cplusplus
}
#endif
