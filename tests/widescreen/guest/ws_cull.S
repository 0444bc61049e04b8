/* Screen-edge culling in the game's own code: four objects at x 300, 340,
 * 360 and 380 are tested with `slti v0, a0, 320` (at ws_cull_site) and,
 * after every vertical blank, a white 16 x 16 box is drawn at
 * (20 + 40 i, 100) for each object i the compare keeps. Widening the
 * compare keeps the objects that a wider picture shows. */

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

frame:
    li      $t1, 0xFFFFFFFE                  # acknowledge the vertical blank
    sw      $t1, I_STAT($s7)
wait:
    lw      $t1, I_STAT($s7)
    nop
    andi    $t1, $t1, 1
    beq     $t1, $zero, wait
    nop

    li      $t1, 0x02000000                  # clear to black
    sw      $t1, GP0($s7)
    sw      $zero, GP0($s7)
    li      $t1, (240 << 16) | 320
    sw      $t1, GP0($s7)

    la      $s0, objects
    li      $s1, 0                           # object index
    li      $s2, 20                          # its box x
object:
    lw      $a0, 0($s0)
    jal     ws_cull
    nop
    beq     $v0, $zero, next
    nop
    li      $t1, 0x60FFFFFF                  # white rectangle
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
    .globl ws_cull
    .globl ws_cull_site
ws_cull:
ws_cull_site:
    slti    $v0, $a0, 320
    jr      $ra
    nop

    .data
objects:
    .word   300, 340, 360, 380
