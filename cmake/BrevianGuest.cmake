# Guest programs: MIPS R3000A code built with Debian's cross compiler
# (gcc-mipsel-linux-gnu) and packed into PS-X EXE files at build time.
#
#   brevian_add_guest_program(NAME <name> SOURCES <file.c|file.S>...
#                             [CFLAGS <flag>...] [LOAD_ADDRESS <addr>]
#                             [NO_TESTLIB] [SPEED] [ENTRY_SEEDS]
#                             [PROFILE <template.toml>])
#
# builds ${BREVIAN_GUEST_DIR}/<name>.exe (and <name>.elf beside it). Unless
# NO_TESTLIB is given the program is linked with the guest test library
# (tests/guest/lib: start code, checks, result mailbox, TTY output) and
# provides main(). LOAD_ADDRESS links the image at another KSEG0 address than
# 0x80010000 (the first byte the kernel leaves to programs). Every program is part of the `guest_programs` target, and
# ${BREVIAN_GUEST_DIR}/programs.txt lists all of them (one .exe path a line)
# once the configure step ends. The packer also writes <name>.seeds (the
# ELF's function entries), and the program's code is generated into
# brevian_gen_<name> (cmake/BrevianGenerate.cmake); SPEED compiles it with full
# optimisation, for a program a benchmark runs. ENTRY_SEEDS writes only _start
# and brv_halt to the seeds: the code generator finds every other function by
# itself, as it must for a program without symbols. PROFILE generates the
# code through a title profile written from the template
# (tests/widescreen/mk_ws_profile.py: @EXE@, @SEEDS@ and @SYMBOL@ become the
# program's paths and symbol addresses) as ${BREVIAN_GUEST_DIR}/<name>.toml.
include(BrevianGenerate)
find_program(BREVIAN_MIPS_CC mipsel-linux-gnu-gcc)
if(NOT BREVIAN_MIPS_CC)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc not found: run scripts/deps.sh (package gcc-mipsel-linux-gnu)")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(BREVIAN_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(BREVIAN_GUEST_PACKER ${PROJECT_SOURCE_DIR}/tools/guest/mkpsexe.py)
set(BREVIAN_GUEST_LDSCRIPT ${PROJECT_SOURCE_DIR}/tools/guest/psx_exe.ld)
set(BREVIAN_GUEST_LIB_DIR ${PROJECT_SOURCE_DIR}/tests/guest/lib)
set(BREVIAN_GUEST_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/tests/guest/include)
file(MAKE_DIRECTORY ${BREVIAN_GUEST_DIR})

# MIPS I only: no branch-likely, no ll/sc/sync (-mno-llsc), no FPU, no
# small-data section, and nothing from libgcc (Debian's is MIPS32r2 code).
# gcc fills load-delay and HI/LO slots itself at -march=r3000.
set(BREVIAN_GUEST_CFLAGS
  -march=r3000 -mtune=r3000 -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float -mno-llsc
  -nostdlib -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
  -O2 -Wall -Wextra -Werror)
# Debian's cross gcc links PIE by default, which fails on R_MIPS_HI16.
set(BREVIAN_GUEST_LDFLAGS -static -no-pie -Wl,--build-id=none -T ${BREVIAN_GUEST_LDSCRIPT})

add_custom_target(guest_programs ALL)
set_property(GLOBAL PROPERTY BREVIAN_GUEST_PROGRAMS "")

function(brevian_add_guest_program)
  cmake_parse_arguments(G "NO_TESTLIB;SPEED;ENTRY_SEEDS" "NAME;LOAD_ADDRESS;PROFILE" "SOURCES;CFLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SOURCES)
    message(FATAL_ERROR "brevian_add_guest_program needs NAME and SOURCES")
  endif()
  set(name ${G_NAME})
  set(elf ${BREVIAN_GUEST_DIR}/${name}.elf)
  set(exe ${BREVIAN_GUEST_DIR}/${name}.exe)
  set(seeds ${BREVIAN_GUEST_DIR}/${name}.seeds)
  if(BREVIAN_REUSE_BUILD)
    # The cross compiler's output does not depend on this tree's flags.
    set(copied)
    foreach(f ${elf} ${exe} ${seeds})
      brevian_reused_path(from ${f})
      list(APPEND copied ${from})
    endforeach()
    add_custom_command(OUTPUT ${elf} ${exe} ${seeds}
      COMMAND ${CMAKE_COMMAND} -E copy ${copied} ${BREVIAN_GUEST_DIR}
      DEPENDS ${copied}
      COMMENT "Copying guest ${name} from ${BREVIAN_REUSE_BUILD}"
      VERBATIM)
  else()
    set(seed_names)
    if(G_ENTRY_SEEDS)
      set(seed_names --seed-names _start,brv_halt)
    endif()
    _brevian_build_guest()
  endif()
  add_custom_target(guest_${name} DEPENDS ${exe} ${seeds})
  set(speed)
  if(G_SPEED)
    set(speed SPEED)
  endif()
  set(config)
  if(G_PROFILE)
    find_program(BREVIAN_MIPS_NM mipsel-linux-gnu-nm REQUIRED)
    set(toml ${BREVIAN_GUEST_DIR}/${name}.toml)
    set(writer ${PROJECT_SOURCE_DIR}/tests/widescreen/mk_ws_profile.py)
    add_custom_command(OUTPUT ${toml}
      COMMAND ${Python3_EXECUTABLE} ${writer} ${BREVIAN_MIPS_NM} ${elf} ${G_PROFILE} ${toml} ${exe} ${seeds}
      DEPENDS ${elf} ${exe} ${seeds} ${G_PROFILE} ${writer}
      COMMENT "Writing the title profile of guest ${name}"
      VERBATIM)
    add_custom_target(guest_${name}_profile DEPENDS ${toml})
    add_dependencies(guest_programs guest_${name}_profile)
    set(config CONFIG ${toml})
  endif()
  brevian_generate(NAME ${name} EXE ${exe} SEEDS ${seeds} ${speed} ${config})
  add_dependencies(guest_programs guest_${name})
  set_property(GLOBAL APPEND PROPERTY BREVIAN_GUEST_PROGRAMS ${exe})
endfunction()

# Compiles, links and packs the program (a macro: it sees the caller's
# parsed arguments and paths).
macro(_brevian_build_guest)
  set(srcs)
  foreach(s IN LISTS G_SOURCES)
    get_filename_component(s ${s} ABSOLUTE)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT G_NO_TESTLIB)
    list(APPEND srcs ${BREVIAN_GUEST_LIB_DIR}/crt0.S ${BREVIAN_GUEST_LIB_DIR}/brv_test.c
         ${BREVIAN_GUEST_LIB_DIR}/mem.c)
  endif()
  set(objdir ${BREVIAN_GUEST_DIR}/${name}.obj)
  file(MAKE_DIRECTORY ${objdir})
  set(objs)
  foreach(src IN LISTS srcs)
    get_filename_component(base ${src} NAME)
    set(obj ${objdir}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${BREVIAN_MIPS_CC} ${BREVIAN_GUEST_CFLAGS} ${G_CFLAGS} "-DBRV_PROGRAM_NAME=\"${name}\""
              -I${BREVIAN_GUEST_INCLUDE_DIR} -I${BREVIAN_GUEST_LIB_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling guest ${name}: ${base}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objs ${obj})
  endforeach()
  set(ldflags ${BREVIAN_GUEST_LDFLAGS})
  if(G_LOAD_ADDRESS)
    list(APPEND ldflags -Wl,--defsym,__brv_load_address=${G_LOAD_ADDRESS})
  endif()
  add_custom_command(OUTPUT ${elf}
    COMMAND ${BREVIAN_MIPS_CC} ${BREVIAN_GUEST_CFLAGS} ${G_CFLAGS} ${ldflags} ${objs} -o ${elf}
    DEPENDS ${objs} ${BREVIAN_GUEST_LDSCRIPT}
    COMMENT "Linking guest ${name}.elf"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_command(OUTPUT ${exe} ${seeds}
    COMMAND ${Python3_EXECUTABLE} ${BREVIAN_GUEST_PACKER} --seeds ${seeds} ${seed_names} ${elf} ${exe}
    DEPENDS ${elf} ${BREVIAN_GUEST_PACKER}
    COMMENT "Packing guest ${name}.exe"
    VERBATIM)
endmacro()

# Written once every directory has been configured, so that it lists the
# programs of every folder.
function(_brevian_guest_write_list)
  get_property(progs GLOBAL PROPERTY BREVIAN_GUEST_PROGRAMS)
  list(JOIN progs "\n" text)
  file(CONFIGURE OUTPUT ${BREVIAN_GUEST_DIR}/programs.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brevian_guest_write_list)
