/* The result mailbox of the guest test programs.
 *
 * Every program built with brevian_add_guest_program reports through a fixed
 * 1 KiB block of guest RAM, and echoes the same facts as text lines on the
 * TTY channel (byte writes to the DUART channel A transmit register, the port
 * the BIOS's putchar reaches when its DUART console is selected).
 *
 * This header is shared by the guest library (compiled for the R3000A) and by
 * host tests, which read the block out of guest RAM after a run. All words are
 * little-endian 32-bit.
 */
#ifndef BRV_MAILBOX_H
#define BRV_MAILBOX_H

/* Unsigned constants that the assembler can read too. */
#ifdef __ASSEMBLER__
#define BRV_U(x) x
#else
#define BRV_U(x) x##u
#endif

/* Where the block lies: KSEG0 address and offset into the 2 MiB of RAM. */
#define BRV_MAILBOX_ADDR BRV_U(0x801FE000)
#define BRV_MAILBOX_PHYS BRV_U(0x001FE000)
#define BRV_MAILBOX_SIZE BRV_U(0x400)

/* The programs' own stack grows down from just below the mailbox. */
#define BRV_STACK_TOP BRV_U(0x801FDFF0)

/* Byte-wide TTY transmit register (DUART channel A, expansion region 2),
 * written through KSEG1. Physical address 0x1F802023. */
#define BRV_TTY_TX_ADDR BRV_U(0xBF802023)
#define BRV_TTY_TX_PHYS BRV_U(0x1F802023)

/* Word offsets in bytes from BRV_MAILBOX_ADDR. */
#define BRV_MB_MAGIC 0x00        /* BRV_MAGIC once the program has started */
#define BRV_MB_STATUS 0x04       /* BRV_STATUS_RUNNING, then BRV_STATUS_DONE */
#define BRV_MB_EXIT_CODE 0x08    /* 0 = passed; main's non-zero return, or 1 when a check failed */
#define BRV_MB_CHECKS 0x0C       /* number of checks made */
#define BRV_MB_FAILURES 0x10     /* number of checks that failed */
#define BRV_MB_FAIL_ID 0x14      /* id of the first failed check (BRV_NO_FAILURE if none) */
#define BRV_MB_FAIL_GOT 0x18     /* value it got */
#define BRV_MB_FAIL_WANT 0x1C    /* value it wanted */
#define BRV_MB_HALT_PC 0x20      /* address of the loop the program spins in once done */
#define BRV_MB_ENTRY_SP 0x24     /* sp, a0 and a1 as the loader left them at the entry point */
#define BRV_MB_ENTRY_A0 0x28
#define BRV_MB_ENTRY_A1 0x2C
#define BRV_MB_RESULT_COUNT 0x30 /* result words stored (at most BRV_MB_MAX_RESULTS) */
#define BRV_MB_RESULTS 0x40      /* results[]: the value each check got, in check order */
#define BRV_MB_MAX_RESULTS BRV_U(240)

/* "BRVT", "RUNN" and "DONE" as little-endian ASCII words. */
#define BRV_MAGIC BRV_U(0x54565242)
#define BRV_STATUS_RUNNING BRV_U(0x4E4E5552)
#define BRV_STATUS_DONE BRV_U(0x454E4F44)
#define BRV_NO_FAILURE BRV_U(0xFFFFFFFF)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

typedef struct BrvMailbox {
    uint32_t magic;
    uint32_t status;
    uint32_t exit_code;
    uint32_t checks;
    uint32_t failures;
    uint32_t fail_id;
    uint32_t fail_got;
    uint32_t fail_want;
    uint32_t halt_pc;
    uint32_t entry_sp;
    uint32_t entry_a0;
    uint32_t entry_a1;
    uint32_t result_count;
    uint32_t reserved[3];
    uint32_t results[BRV_MB_MAX_RESULTS];
} BrvMailbox;

#ifdef __cplusplus
#define BRV_STATIC_ASSERT(c) static_assert(c, #c)
#else
#define BRV_STATIC_ASSERT(c) _Static_assert(c, #c)
#endif
BRV_STATIC_ASSERT(sizeof(BrvMailbox) == BRV_MAILBOX_SIZE);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, status) == BRV_MB_STATUS);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, fail_want) == BRV_MB_FAIL_WANT);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, halt_pc) == BRV_MB_HALT_PC);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, entry_a1) == BRV_MB_ENTRY_A1);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, result_count) == BRV_MB_RESULT_COUNT);
BRV_STATIC_ASSERT(offsetof(BrvMailbox, results) == BRV_MB_RESULTS);

/* Host side: the mailbox inside a copy of guest RAM (little-endian host). */
static inline const BrvMailbox* brv_mailbox_in_ram(const uint8_t* ram) {
    return (const BrvMailbox*)(const void*)(ram + BRV_MAILBOX_PHYS);
}

/* Whether a program has finished (its last write is the DONE status). */
static inline int brv_mailbox_done(const BrvMailbox* mb) {
    return mb->magic == BRV_MAGIC && mb->status == BRV_STATUS_DONE;
}

/* Whether it finished and every check passed. */
static inline int brv_mailbox_passed(const BrvMailbox* mb) {
    return brv_mailbox_done(mb) && mb->exit_code == 0 && mb->failures == 0;
}
#endif

#endif
