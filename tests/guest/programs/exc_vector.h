/* A recording exception handler for the programs that take exceptions. */
#ifndef EXC_VECTOR_H
#define EXC_VECTOR_H

/* What the handler saw at the last exception (byte offsets for assembly). */
#define EXC_REC_COUNT 0   /* exceptions taken */
#define EXC_REC_CAUSE 4
#define EXC_REC_EPC 8
#define EXC_REC_SR 12     /* SR inside the handler (after the push) */
#define EXC_REC_A0 16
#define EXC_REC_BADVADDR 20
#define EXC_REC_INSN 24   /* the instruction word at EPC */

#ifndef __ASSEMBLER__
#include <stdint.h>
extern volatile uint32_t exc_rec[7];
/* Points the exception vector at 0x80000080 to exc_handler, keeping the four
 * words that were there; exc_restore puts them back. Both clear exc_rec. */
void exc_install(void);
void exc_restore(void);
#endif

#endif
