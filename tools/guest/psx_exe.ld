/* Guest programs: one contiguous image at 0x80010000 (the first byte the
 * kernel leaves to programs) unless __brv_load_address is defined on the
 * command line, entry code first, BSS last and not stored. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
/* One loadable segment that holds the sections only: without an explicit
 * program header the linker may map the ELF headers into it as well when
 * they fit below the image's page. */
PHDRS { image PT_LOAD; }
SECTIONS {
  . = DEFINED(__brv_load_address) ? __brv_load_address : 0x80010000;
  .text : { *(.text.start) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) *(.sdata .sdata.*) } :image
  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } :image
  . = ALIGN(4);
  __bss_end = .;
  /* Allocated by default but not part of the program; objcopy and the
   * packer would otherwise span them. */
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
