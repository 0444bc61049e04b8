# The BIOS's C library. BIOS_LIB_C_SOURCES is portable C that the host unit
# tests build too; BIOS_LIB_SOURCES adds the MIPS-only assembly.
set(BIOS_LIB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BIOS_LIB_C_SOURCES
  ${BIOS_LIB_DIR}/conv.c
  ${BIOS_LIB_DIR}/string.c
  ${BIOS_LIB_DIR}/memory.c
  ${BIOS_LIB_DIR}/sort.c
  ${BIOS_LIB_DIR}/heap.c
  ${BIOS_LIB_DIR}/printf.c)
set(BIOS_LIB_SOURCES ${BIOS_LIB_C_SOURCES} ${BIOS_LIB_DIR}/setjmp.S)
