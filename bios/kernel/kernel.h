/* The kernel's shared declarations: fixed low-RAM layout, control blocks and
 * the routines the assembly and C parts of the kernel call each other by. */
#ifndef OPENBIOS_KERNEL_H
#define OPENBIOS_KERNEL_H

#include <stdint.h>

#define KERNEL_VERSION_DATE 0x20261215u /* BCD YYYYMMDD of this kernel */

/* Low RAM (KUSEG addresses; the kernel runs in kernel mode). */
#define LOW_GARBAGE 0x000u
#define LOW_EXC_VECTOR 0x080u
#define LOW_A_VECTOR 0x0A0u
#define LOW_B_VECTOR 0x0B0u
#define LOW_C_VECTOR 0x0C0u
#define LOW_TABLES 0x100u
#define LOW_A_TABLE 0x200u
#define A_COUNT 0xC0u
#define B_COUNT 0x100u
#define C_COUNT 0x80u

/* Kernel heap and the area programs patch into (the kernel never uses it). */
#define KHEAP_BASE 0xE000u
#define KHEAP_SIZE 0x2000u
#define PATCH_AREA_LO 0xDF80u

#define TCB_SIZE 0xC0u
#define EVCB_SIZE 0x1Cu
#define TCB_FREE 0x1000u
#define TCB_USED 0x4000u
#define EV_FREE 0u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_FLAG 0x2000u
#define EV_HANDLE 0xF1000000u
#define TH_HANDLE 0xFF000000u

/* Saved registers of a thread: register n at +8 + 4n. */
#define TCB_REG(n) (8u + 4u * (n))
#define TCB_EPC 0x88u
#define TCB_HI 0x8Cu
#define TCB_LO 0x90u
#define TCB_SR 0x94u
#define TCB_CAUSE 0x98u

#define IO(a) (*(volatile uint32_t*)(0xBF800000u | (a)))
#define IO16(a) (*(volatile uint16_t*)(0xBF800000u | (a)))
#define I_STAT IO(0x1070u)
#define I_MASK IO(0x1074u)
#define DPCR IO(0x10F0u)
#define DICR IO(0x10F4u)
#define GP0 IO(0x1810u)
#define GP1 IO(0x1814u)
#define D2_MADR IO(0x10A0u)
#define D2_BCR IO(0x10A4u)
#define D2_CHCR IO(0x10A8u)
#define TTY_PORT (*(volatile uint8_t*)0xBF802023u)

#define LOW32(a) (*(volatile uint32_t*)(uintptr_t)(a))

typedef struct ChainElem {
    struct ChainElem* next;
    uint32_t handler;  /* called when the verifier returned non-zero */
    uint32_t verifier; /* called first; 0 = skipped */
    uint32_t unused;
} ChainElem;

typedef struct EvCB {
    uint32_t cls, status, spec, mode, func, pad[2];
} EvCB;

typedef struct Tcb {
    uint32_t status, unused;
    uint32_t reg[32];
    uint32_t epc, hi, lo, sr, cause;
    uint32_t pad[9];
} Tcb;

/* Exit structure: ra, sp, fp, s0-s7, gp. */
typedef struct ExitBuf {
    uint32_t ra, sp, fp, s[8], gp;
} ExitBuf;

typedef struct KernelConf {
    uint32_t num_tcb, num_evcb, stacktop, pad;
} KernelConf;

/* entry.S */


void k_exception_handler(void);
void k_exc_exit(void);
void k_exc_return_default(void);
extern uint32_t k_irq_delivered;
__attribute__((noreturn)) void k_return_from_exception(void);
void k_disp_a(void);
void k_disp_b(void);
void k_disp_c(void);
extern const uint32_t k_unavail_b[], k_unavail_c[];
int k_enter_critical(void);
void k_exit_critical(void);
void k_change_thread_sys(uint32_t tcb);
int k_exec(void* hdr, int arg0, int arg1);
void k_get_conf(uint32_t* num_evcb, uint32_t* num_tcb, uint32_t* stacktop);
void k_flush_cache(void);
void k_stub0(void);
__attribute__((noreturn)) void k_halt(void);
extern uint32_t k_exc_stack_top[];

/* kernel.c */
extern KernelConf k_conf;
extern ExitBuf* k_exit_buf_ptr;
extern uint32_t k_cb_table[C_COUNT + B_COUNT]; /* C-table, then B-table */
extern const uint32_t k_a_table_rom[A_COUNT];
void kernel_init(void);
void kernel_disc_step(void);
void k_putchar(int c);
void k_unavailable(uint32_t vector, uint32_t n);

#endif
