# Code generation at build time: brevian_recomp translates guest code into C
# in the build tree (${BREVIAN_GENERATED_DIR}, never the source tree, which
# Release and sanitizer builds share).
#
#   brevian_generate(NAME <prefix> EXE <file.exe> SEEDS <file.seeds>
#                    [DISCOVERY whole-image|reachable] [NO_STRICT] [SPEED]
#                    [GROUPS <n>] [CONFIG <game.toml>])
#   brevian_generate(NAME <prefix> BIOS <profile.toml> [DEPENDS <files>...]
#                    [READ_MASKS] [GROUPS <n>])
#
# The generator writes the code as bounded units (<prefix>_full_*.c, listed
# in <prefix>_units.txt) and <prefix>_dispatch.c; as their number is known
# only once it has run, this build compiles GROUPS group units
# (<prefix>_group_<k>.c, each including a run of the units in address
# order) and the dispatch unit. The EXE form builds them, in both
# register-mask forms, into the static library
# brevian_gen_<prefix>. The BIOS form runs `brevian_recomp bios` on the
# profile (DEPENDS names the image and seeds files the profile points at, so
# the generation reruns when they change) and builds the product form only
# (both with READ_MASKS); its backend record is <prefix>_psx_bios_backend and
# it is not listed among the guest programs. The two forms are: the
# product form (symbols <prefix>_...) and the read-mask form compiled with
# PSX_REG_MASK_READ=1 (symbols <prefix>_rm_...) whose cycle counts compare
# with the interpreter's. The generation reruns when the generator or its
# inputs change. Every generated program is listed in the registry library
# brevian_gen_programs (brevian_gen_programs.h), which finds a program's code
# by the CRC-32 of its EXE file. CONFIG generates the EXE through a title
# profile (`brevian_recomp exe --config`), as a product is generated: the
# profile names the EXE and seeds, and its widescreen sites are emitted.
#
# Optimised builds compile the BIOS's product form with the project's full
# optimisation; every other unit (guest test programs and all read-mask
# forms) is compiled at -Og, which runs the same code in under half the
# compile time of -O1: tests check what the bodies do, not how fast. SPEED keeps the
# full optimisation for a program whose speed is measured (a benchmark's).
set(BREVIAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/sdk/generated)
file(MAKE_DIRECTORY ${BREVIAN_GENERATED_DIR})
set_property(GLOBAL PROPERTY BREVIAN_GENERATED_PROGRAMS "")

# A tree configured with BREVIAN_REUSE_BUILD=<another build tree of this
# checkout> (the sanitizer trees of scripts/test.sh, beside the Release tree)
# compiles no generated code: generated units are never instrumented, so each
# brevian_gen_<prefix> is the other tree's archive, imported. The archives it
# takes are listed in reused_outputs.txt (paths relative to that tree), which
# must be built there first.
set(BREVIAN_REUSE_BUILD "" CACHE PATH
    "Build tree of this checkout whose generated-code archives and guest programs this tree links instead of building")
if(BREVIAN_REUSE_BUILD)
  get_filename_component(BREVIAN_REUSE_BUILD ${BREVIAN_REUSE_BUILD} ABSOLUTE)
  if(BREVIAN_REUSE_BUILD STREQUAL CMAKE_BINARY_DIR)
    message(FATAL_ERROR "BREVIAN_REUSE_BUILD names this build tree itself")
  endif()
  set_property(GLOBAL PROPERTY BREVIAN_REUSED_OUTPUTS "")
endif()

# The path of a file of this tree in the reused tree, and a note that this
# tree takes it from there.
function(brevian_reused_path out file)
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${file})
  set_property(GLOBAL APPEND PROPERTY BREVIAN_REUSED_OUTPUTS ${rel})
  set(${out} ${BREVIAN_REUSE_BUILD}/${rel} PARENT_SCOPE)
endfunction()

function(brevian_generate)
  cmake_parse_arguments(G "NO_STRICT;READ_MASKS;SPEED" "NAME;EXE;SEEDS;DISCOVERY;BIOS;GROUPS;CONFIG" "DEPENDS" ${ARGN})
  set(n ${G_NAME})
  set(dir ${BREVIAN_GENERATED_DIR})
  if(BREVIAN_REUSE_BUILD)
    brevian_reused_path(archive ${CMAKE_CURRENT_BINARY_DIR}/libbrevian_gen_${n}.a)
    add_library(brevian_gen_${n}_reused STATIC IMPORTED GLOBAL)
    set_target_properties(brevian_gen_${n}_reused PROPERTIES IMPORTED_LOCATION ${archive})
    # A library of its own in front of the archive, so that what links it
    # still has the inputs built (tests read the image and seeds too).
    set(stub ${dir}/${n}_reused.c)
    file(CONFIGURE OUTPUT ${stub} CONTENT "/* ${n}'s code is the archive of ${BREVIAN_REUSE_BUILD}. */\n")
    add_library(brevian_gen_${n} STATIC ${stub})
    target_link_libraries(brevian_gen_${n} PUBLIC brevian_gen_${n}_reused brevian_machine brevian_flags)
    if(G_BIOS)
      add_custom_target(brevian_gen_${n}_inputs DEPENDS ${G_BIOS} ${G_DEPENDS})
    else()
      add_custom_target(brevian_gen_${n}_inputs DEPENDS ${G_EXE} ${G_SEEDS})
      set_property(GLOBAL APPEND PROPERTY BREVIAN_GENERATED_PROGRAMS ${n})
    endif()
    add_dependencies(brevian_gen_${n} brevian_gen_${n}_inputs)
    return()
  endif()
  # The generator splits the code into units whose number it alone knows;
  # this build names GROUPS group units (default 1, the BIOS 8), each of
  # which includes a run of them, and compiles those.
  if(NOT G_GROUPS)
    set(G_GROUPS 1)
    if(G_BIOS)
      set(G_GROUPS 8)
    endif()
  endif()
  math(EXPR last "${G_GROUPS} - 1")
  set(groups)
  foreach(g RANGE ${last})
    list(APPEND groups ${dir}/${n}_group_${g}.c)
  endforeach()
  set(outputs ${dir}/${n}_units.txt ${dir}/${n}_dispatch.c ${groups})
  if(G_NAME AND G_BIOS)
    add_custom_command(OUTPUT ${outputs}
      COMMAND brevian_recomp bios ${G_BIOS} --out ${dir} --prefix ${n} --groups ${G_GROUPS}
      DEPENDS brevian_recomp ${G_BIOS} ${G_DEPENDS}
      COMMENT "Generating C for the BIOS ${n}"
      VERBATIM)
  elseif(G_NAME AND G_EXE AND G_SEEDS AND G_CONFIG)
    add_custom_command(OUTPUT ${outputs}
      COMMAND brevian_recomp exe --config ${G_CONFIG} --out ${dir} --prefix ${n} --groups ${G_GROUPS}
      DEPENDS brevian_recomp ${G_CONFIG} ${G_EXE} ${G_SEEDS}
      COMMENT "Generating C for ${n} through its title profile"
      VERBATIM)
  elseif(G_NAME AND G_EXE AND G_SEEDS)
    set(args exe ${G_EXE} --seeds ${G_SEEDS} --out ${dir} --prefix ${n} --groups ${G_GROUPS})
    if(G_DISCOVERY)
      list(APPEND args --discovery ${G_DISCOVERY})
    endif()
    if(G_NO_STRICT)
      list(APPEND args --no-strict)
    endif()
    add_custom_command(OUTPUT ${outputs}
      COMMAND brevian_recomp ${args}
      DEPENDS brevian_recomp ${G_EXE} ${G_SEEDS}
      COMMENT "Generating C for ${n}"
      VERBATIM)
  else()
    message(FATAL_ERROR "brevian_generate needs NAME with EXE and SEEDS, or NAME with BIOS")
  endif()
  set(srcs ${groups} ${dir}/${n}_dispatch.c)
  if(G_READ_MASKS OR NOT G_BIOS)
    # The read-mask form: the same units with PSX_REG_MASK_READ=1.
    foreach(src IN LISTS groups ITEMS ${dir}/${n}_dispatch.c)
      get_filename_component(u ${src} NAME_WE)
      set(w ${dir}/${u}_rm.c)
      file(CONFIGURE OUTPUT ${w} CONTENT "/* The read-mask form of ${u}.c. */\n#define PSX_REG_MASK_READ 1\n#include \"${u}.c\"\n")
      set_source_files_properties(${w} PROPERTIES OBJECT_DEPENDS ${src})
      list(APPEND srcs ${w})
    endforeach()
  endif()
  add_library(brevian_gen_${n} STATIC ${srcs})
  target_link_libraries(brevian_gen_${n} PUBLIC brevian_machine brevian_flags)
  target_include_directories(brevian_gen_${n} PRIVATE ${dir})
  set_property(TARGET brevian_gen_${n} PROPERTY C_EXTENSIONS ON)
  # Bodies are long: let the per-instruction cycle helpers inline everywhere.
  target_compile_options(brevian_gen_${n} PRIVATE --param=large-function-growth=10000 --param=inline-unit-growth=10000)
  # Sanitizer builds check the runtime the bodies call, not the bodies
  # themselves (the differential tests check those): instrumented and with
  # debug information, generated units make every tool binary hundreds of
  # megabytes that take seconds to start. Compiled at -Og, as below.
  if(BREVIAN_SANITIZE OR BREVIAN_TSAN)
    set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all;-g0;-Og")
  elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(quick ${srcs})
    if(G_SPEED)
      set(quick)
    elseif(G_BIOS)
      list(FILTER quick INCLUDE REGEX "_rm\\.c$")
    endif()
    if(quick)
      set_source_files_properties(${quick} PROPERTIES COMPILE_OPTIONS "-Og")
    endif()
  endif()
  if(NOT G_BIOS)
    set_property(GLOBAL APPEND PROPERTY BREVIAN_GENERATED_PROGRAMS ${n})
  endif()
endfunction()

# The registry of generated programs, written once every folder is configured.
function(_brevian_generate_write_registry)
  get_property(progs GLOBAL PROPERTY BREVIAN_GENERATED_PROGRAMS)
  set(text "/* Generated by the build: the programs brevian_generate() translated. */\n")
  string(APPEND text "#include \"brevian_gen_programs.h\"\n\n")
  set(rows "")
  foreach(n IN LISTS progs)
    string(APPEND text "extern const PsxBiosBackend ${n}_psx_bios_backend, ${n}_rm_psx_bios_backend;\n")
    string(APPEND rows "    {\"${n}\", &${n}_psx_bios_backend, &${n}_rm_psx_bios_backend},\n")
  endforeach()
  list(LENGTH progs count)
  if(count EQUAL 0)
    string(APPEND rows "    {0, 0, 0},\n")
  endif()
  string(APPEND text "\nconst BrevianGenProgram brevian_gen_programs[] = {\n${rows}};\n")
  string(APPEND text "const uint32_t brevian_gen_program_count = ${count};\n")
  file(CONFIGURE OUTPUT ${BREVIAN_GENERATED_DIR}/brevian_gen_registry.c CONTENT "${text}")
  add_library(brevian_gen_programs STATIC ${BREVIAN_GENERATED_DIR}/brevian_gen_registry.c
              ${PROJECT_SOURCE_DIR}/tools/bare_metal/brevian_gen_programs.c)
  target_include_directories(brevian_gen_programs PUBLIC ${PROJECT_SOURCE_DIR}/tools/bare_metal)
  foreach(n IN LISTS progs)
    target_link_libraries(brevian_gen_programs PUBLIC brevian_gen_${n})
  endforeach()
  target_link_libraries(brevian_gen_programs PUBLIC brevian_machine)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brevian_generate_write_registry)

function(_brevian_write_reused_list)
  get_property(files GLOBAL PROPERTY BREVIAN_REUSED_OUTPUTS)
  list(JOIN files "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/reused_outputs.txt CONTENT "${text}\n")
endfunction()
if(BREVIAN_REUSE_BUILD)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brevian_write_reused_list)
endif()
