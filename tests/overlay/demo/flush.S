/* FlushCache (A(44h)): the main program runs new code after each load. */
    .set noreorder
    .text
    .globl bios_flush_cache
    .type bios_flush_cache, @function
bios_flush_cache:
    li $t2, 0xA0
    jr $t2
    li $t1, 0x44
