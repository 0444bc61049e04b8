/* A widescreen scene whose every widened value comes from a site of its
 * title profile, for comparing the interpreter with generated code: each
 * vertical blank it draws a grey backdrop block whose x an SH stores
 * (ws_gen_bd_site), a marker whose x an ADDIU computes (ws_gen_bias_site)
 * and a white 16 x 16 box for each of four objects that its own 4:3
 * compare keeps (ws_gen_cull_site). Everything moves with the frame count,
 * so pictures of different frames differ. */

#define IO_BASE 0xBF80
#define GP0 0x1810
#define GP1 0x1814
#define I_STAT 0x1070

#include "guest_start.inc"
    .set noreorder
    .text

    .globl main
main:
    lui     $s7, IO_BASE
    GUEST_DISPLAY_320X240 $s7
    li      $s6, 0                           # frame count

frame:
    li      $t1, 0xFFFFFFFE                  # acknowledge the vertical blank
    sw      $t1, I_STAT($s7)
wait:
    lw      $t1, I_STAT($s7)
    nop
    andi    $t1, $t1, 1
    beq     $t1, $zero, wait
    nop
    addiu   $s6, $s6, 1
    srl     $s5, $s6, 4                      # phase 0..31, one step every 16 frames
    andi    $s5, $s5, 31

    li      $t1, 0x02000000                  # clear to black
    sw      $t1, GP0($s7)
    sw      $zero, GP0($s7)
    li      $t1, (240 << 16) | 320
    sw      $t1, GP0($s7)

    la      $s0, backdrop                    # the backdrop block at x 200 + phase
    addiu   $t1, $s5, 200
    .globl ws_gen_bd_site
ws_gen_bd_site:
    sh      $t1, 4($s0)
    lw      $t1, 0($s0)
    nop
    sw      $t1, GP0($s7)
    lw      $t1, 4($s0)
    nop
    sw      $t1, GP0($s7)
    lw      $t1, 8($s0)
    nop
    sw      $t1, GP0($s7)

    .globl ws_gen_bias_site
ws_gen_bias_site:
    addiu   $t2, $s5, 100                    # the marker at x 100 + phase
    li      $t1, 0x6000FF00                  # green 8 x 8
    sw      $t1, GP0($s7)
    li      $t1, 200 << 16
    or      $t1, $t1, $t2
    sw      $t1, GP0($s7)
    li      $t1, (8 << 16) | 8
    sw      $t1, GP0($s7)

    la      $s0, objects
    li      $s1, 0                           # object index
    addiu   $s2, $s5, 20                     # its box x
object:
    lw      $a0, 0($s0)
    jal     ws_gen_cull
    addu    $a0, $a0, $s5
    beq     $v0, $zero, next
    nop
    li      $t1, 0x60FFFFFF                  # white box
    sw      $t1, GP0($s7)
    li      $t1, 100 << 16
    or      $t1, $t1, $s2
    sw      $t1, GP0($s7)
    li      $t1, (16 << 16) | 16
    sw      $t1, GP0($s7)
next:
    addiu   $s0, $s0, 4
    addiu   $s1, $s1, 1
    slti    $t1, $s1, 4
    bne     $t1, $zero, object
    addiu   $s2, $s2, 40
    j       frame
    nop

/* $v0 = 1 when the object at x $a0 is on screen. */
    .globl ws_gen_cull
    .globl ws_gen_cull_site
ws_gen_cull:
ws_gen_cull_site:
    slti    $v0, $a0, 320
    jr      $ra
    nop

    .data
objects:
    .word   270, 290, 310, 330
backdrop:
    .word   0x60404040, (60 << 16) | 200, (40 << 16) | 40
