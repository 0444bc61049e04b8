/* The OpenBIOS image: ROM code at 0xBFC00000 (reset, header, shell, the
 * CD-ROM and ISO9660 readers, the loader and the C library), the kernel stored from ROM 0xBFC10000 and run from RAM 0x500:
 * its code first (the window the ROM copy is compared against), the
 * general exception handler at 0xC80, then its data and tables, then its
 * zeroed variables; and the version text at 0xBFC7FF32. Objects named
 * rom.* are ROM code (with the A table's ROM copy, read once at start-up);
 * every other object is kernel. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)
PHDRS { rom PT_LOAD; kernel PT_LOAD; kbss PT_LOAD; romid PT_LOAD; }
SECTIONS {
  .rom.reset 0xBFC00000 : { KEEP(*(.rom.reset)) } :rom
  .rom.header 0xBFC00100 : { KEEP(*(.rom.header)) } :rom
  .rom.text 0xBFC00180 : {
    KEEP(*(.rom.text))
    *rom.*(.text .text.*)
    *rom.*(.rodata .rodata.*)
    KEEP(*(.rom.rodata.a_table))
    . = ALIGN(4);
  } :rom
  __rom_end = .;

  .ktext 0x500 : AT(0xBFC10000) {
    __kcopy_start = .;
    KEEP(*(.ktext.early))
    . = 0xC80 - 0x500;
    KEEP(*(.ktext.handler))
    *(.text .text.*)
    . = ALIGN(16);
    __ktext_end = .;
  } :kernel
  __kcopy_lma = LOADADDR(.ktext);
  .kdata : AT(LOADADDR(.ktext) + SIZEOF(.ktext)) {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __kcopy_end = .;
  } :kernel
  .kbss (NOLOAD) : {
    . = ALIGN(16);
    __kbss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __kbss_end = .;
  } :kbss
  /* The version text near the end of the ROM, where the console's ROMs keep it. */
  .rom.version 0xBFC7FF32 : AT(0xBFC7FF32) { KEEP(*(.rom.version)) } :romid
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.sdata*) *(.sbss*) }
}
