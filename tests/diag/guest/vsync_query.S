# The game's vertical-blank counter query, laid out as the native replay
# expects it: with a0 = -1 it returns the counter in v0 and the saved root
# counter 1 value in v1. The words it uses live at 0x80090010 (address of
# the GPU status register), 0x80090014 (address of root counter 1),
# 0x80090018 (saved counter value) and 0x8009001C (the counter).
# Position-independent: the test copies it to any 16-byte aligned address.
        .set noreorder
        .set noat
        .text
        .globl vsync_query
vsync_query:
        lui     $v0, 0x8009                 # +0
        lw      $v0, 0x10($v0)
        lui     $v1, 0x8009
        lw      $v1, 0x14($v1)
        addiu   $sp, $sp, -32               # +16
        sw      $ra, 24($sp)
        sw      $s1, 20($sp)
        sw      $s0, 16($sp)
        lw      $s0, 0($v0)                 # +32 GPU status
        lw      $v0, 0($v1)                 # root counter 1
        lui     $v1, 0x8009
        lw      $v1, 0x18($v1)
        nop                                 # +48
        subu    $v0, $v0, $v1
        bgez    $a0, slow
        andi    $s1, $v0, 0xFFFF
        lui     $v0, 0x8009                 # +64
        lw      $v0, 0x1C($v0)
        b       done
        nop
slow:                                       # +80: other modes wait for a
        lui     $v1, 0x8009                 # change of the counter
        lw      $v1, 0x1C($v1)
wait:
        lui     $v0, 0x8009
        lw      $v0, 0x1C($v0)
        nop
        beq     $v0, $v1, wait
        nop
        .fill   (304 - (. - vsync_query)) / 4, 4, 0
done:                                       # +304
        lw      $ra, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        addiu   $sp, $sp, 32
        jr      $ra                         # +320
        nop
