# The parts of a product build (sdk/product/CMakeLists.txt), after the
# runtime build's brevian-runtime.cmake is included.
include(CheckLinkerFlag)

# Speed of the build itself: ccache when installed (the runtime build's own
# rule), lld when the compiler can drive it.
if(NOT CMAKE_C_COMPILER_LAUNCHER AND NOT BREVIAN_NO_CCACHE)
  find_program(BREVIAN_CCACHE ccache)
  set(_ccache_dir "$ENV{CCACHE_DIR}")
  if(NOT _ccache_dir)
    if(DEFINED ENV{XDG_CACHE_HOME})
      set(_ccache_dir "$ENV{XDG_CACHE_HOME}/ccache")
    else()
      set(_ccache_dir "$ENV{HOME}/.cache/ccache")
    endif()
  endif()
  if(BREVIAN_CCACHE AND IS_DIRECTORY "${_ccache_dir}")
    set(CMAKE_C_COMPILER_LAUNCHER ${BREVIAN_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${BREVIAN_CCACHE})
  endif()
endif()
if(NOT BREVIAN_NO_LLD)
  check_linker_flag(CXX -fuse-ld=lld BREVIAN_HAVE_LLD)
  if(BREVIAN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Little-endian 32-bit word at byte offset off of a file, as a decimal number.
function(_brevian_read_le32 file off out)
  file(READ ${file} hex OFFSET ${off} LIMIT 4 HEX)
  string(LENGTH "${hex}" len)
  if(NOT len EQUAL 8)
    message(FATAL_ERROR "${file} is too short for a PS-X EXE header")
  endif()
  set(be "")
  foreach(i 6 4 2 0)
    string(SUBSTRING "${hex}" ${i} 2 b)
    string(APPEND be ${b})
  endforeach()
  math(EXPR v "0x${be}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${v} PARENT_SCOPE)
endfunction()

# The [game] table's exe value of the title profile, as a path.
function(_brevian_profile_exe toml out)
  file(STRINGS ${toml} lines)
  set(in_game 0)
  foreach(l IN LISTS lines)
    if(l MATCHES "^[ \t]*\\[")
      if(l MATCHES "^[ \t]*\\[game\\]")
        set(in_game 1)
      else()
        set(in_game 0)
      endif()
    elseif(in_game AND l MATCHES "^[ \t]*exe[ \t]*=[ \t]*\"([^\"]+)\"")
      set(exe ${CMAKE_MATCH_1})
      get_filename_component(dir ${toml} DIRECTORY)
      get_filename_component(exe ${exe} ABSOLUTE BASE_DIR ${dir})
      set(${out} ${exe} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${toml}: [game] names no exe")
endfunction()

# The units of generated code in dir named by its <prefix>_units.txt (the
# generator writes the list with the units), as full paths; the list is a
# configure dependency, so a new generation with other units configures
# again.
function(_brevian_read_units dir prefix out)
  set(list ${dir}/${prefix}_units.txt)
  if(NOT EXISTS ${list})
    if(EXISTS ${dir}/${prefix}_dispatch.c)
      message(FATAL_ERROR "${list} is missing: ${dir} holds C in the single-file form of an earlier version, "
                          "which this build cannot compile; run Generate again for the project ${BREVIAN_PROJECT_ROOT}")
    endif()
    message(FATAL_ERROR "${list} is missing: run Generate again for the project ${BREVIAN_PROJECT_ROOT}")
  endif()
  file(STRINGS ${list} names)
  set(srcs)
  foreach(u IN LISTS names)
    if(NOT u MATCHES "^[A-Za-z0-9_]+\\.c$")
      message(FATAL_ERROR "${list}: '${u}' is not the name of a generated unit")
    endif()
    if(NOT EXISTS ${dir}/${u})
      message(FATAL_ERROR "${dir}/${u} (named by ${list}) is missing: run Generate again")
    endif()
    list(APPEND srcs ${dir}/${u})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "${list} names no unit: run Generate again")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# The memory cap of one compiler job of a generated unit (MiB): every unit
# compiles under brevian_unit_launcher.sh, which limits the compiler's
# address space to it and, when a unit fails at it, names the unit, the cap
# and this setting. BREVIAN_UNIT_MEMORY_MB in the environment of the first
# configure sets it too. Address space is about twice what a compiler holds
# in memory (its reservations count), so the default of 4 GiB holds a job of
# the 2 GiB the job count is made for.
set(_unit_cap "$ENV{BREVIAN_UNIT_MEMORY_MB}")
if(NOT _unit_cap)
  set(_unit_cap 4096)
endif()
set(BREVIAN_UNIT_MEMORY_MB ${_unit_cap} CACHE STRING "Address-space cap of one compiler job of a generated unit (MiB)")
if(NOT BREVIAN_UNIT_MEMORY_MB MATCHES "^[1-9][0-9]*$" OR BREVIAN_UNIT_MEMORY_MB LESS 256)
  message(FATAL_ERROR "BREVIAN_UNIT_MEMORY_MB is '${BREVIAN_UNIT_MEMORY_MB}': a number of MiB, 256 or more")
endif()
set(_brevian_unit_launcher ${CMAKE_CURRENT_LIST_DIR}/brevian_unit_launcher.sh)
set(_brevian_link_launcher ${CMAKE_CURRENT_LIST_DIR}/brevian_link_atomic.sh)

# Compiler jobs for generated units: one per core, and no more than the
# available memory holds at BREVIAN_UNIT_JOB_MB each (a unit is bounded in
# size, and at the title's optimisation level with the inline limits below
# its compiler stays well under that). BREVIAN_UNIT_JOBS sets the number.
set(BREVIAN_UNIT_JOB_MB 2048 CACHE STRING
    "Memory a compiler job of a generated unit may take (MB), for the job count")
set(BREVIAN_UNIT_JOBS "$ENV{BREVIAN_UNIT_JOBS}" CACHE STRING
    "Parallel compiler jobs for generated units; empty: from the cores and the available memory")
if(BREVIAN_UNIT_JOBS)
  if(NOT BREVIAN_UNIT_JOBS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "BREVIAN_UNIT_JOBS is '${BREVIAN_UNIT_JOBS}': a positive number")
  endif()
  set(_unit_jobs ${BREVIAN_UNIT_JOBS})
else()
  cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
  cmake_host_system_information(RESULT _avail QUERY AVAILABLE_PHYSICAL_MEMORY)
  math(EXPR _by_mem "${_avail} / ${BREVIAN_UNIT_JOB_MB}")
  set(_unit_jobs ${_cores})
  if(_by_mem LESS _unit_jobs)
    set(_unit_jobs ${_by_mem})
  endif()
  if(_unit_jobs LESS 1)
    set(_unit_jobs 1)
  endif()
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS brevian_units=${_unit_jobs})
message(STATUS "Generated units: ${_unit_jobs} compiler jobs")

# Flags of generated units: bodies are long and call the per-instruction
# helpers, which inline within bounded growth (unbounded growth is what
# makes one compiler take gigabytes on a long body); each unit is a job of
# the brevian_units pool, compiled under the memory cap (in front of the
# build's own launcher, ccache, when there is one).
function(_brevian_generated_unit_flags lib)
  set_property(TARGET ${lib} PROPERTY C_EXTENSIONS ON)
  set_property(TARGET ${lib} PROPERTY JOB_POOL_COMPILE brevian_units)
  set_property(TARGET ${lib} PROPERTY C_COMPILER_LAUNCHER sh ${_brevian_unit_launcher} ${BREVIAN_UNIT_MEMORY_MB}
               BREVIAN_UNIT_MEMORY_MB
               ${CMAKE_C_COMPILER_LAUNCHER})
  target_compile_options(${lib} PRIVATE --param=large-function-growth=400 --param=inline-unit-growth=200)
endfunction()

# brevian_product_title(PREFIX DIR GAME_TOML): the title's code as the
# library brevian_title_code, and its text range (from the profile's EXE)
# for the registration.
function(brevian_product_title prefix dir toml)
  _brevian_read_units(${dir} ${prefix} srcs)
  add_library(brevian_title_code STATIC ${srcs})
  target_link_libraries(brevian_title_code PUBLIC brevian::brevian_machine brevian::brevian_flags)
  _brevian_generated_unit_flags(brevian_title_code)
  # The optimisation level of the title's code, unit by unit: the title
  # profile's [recompiler] opt_level, which brevian_recomp rebuild hands over
  # as BREVIAN_TITLE_OPT (or BREVIAN_PRODUCT_TITLE_OPT in the environment of
  # the first configure); empty: -O1. The bodies are straight runs of inline
  # cycle charges, loads and stores whose speed comes from inlining and jump
  # threading, both of which -O1 does: they run as fast at -O1 as at -O2,
  # while -O2's further passes (PRE, GCSE, scheduling, block partitioning)
  # nearly double each unit's compile.
  set(BREVIAN_TITLE_OPT "$ENV{BREVIAN_PRODUCT_TITLE_OPT}" CACHE STRING
      "Optimisation level of the title's code (-O0..-O3, -Os, -Og); empty: -O1")
  set(opt ${BREVIAN_TITLE_OPT})
  if(NOT opt)
    set(opt -O1)
  endif()
  if(NOT opt MATCHES "^-O[0-3sg]$")
    message(FATAL_ERROR "BREVIAN_TITLE_OPT is '${opt}': one of -O0, -O1, -O2, -O3, -Os, -Og")
  endif()
  set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS ${opt})
  set(pgo_dir ${CMAKE_BINARY_DIR}/pgo)
  if(BREVIAN_PGO STREQUAL "generate")
    target_compile_options(brevian_title_code PRIVATE -fprofile-generate=${pgo_dir} -fprofile-update=atomic)
    target_link_options(brevian_title_code INTERFACE -fprofile-generate=${pgo_dir})
  elseif(BREVIAN_PGO STREQUAL "use")
    target_compile_options(brevian_title_code PRIVATE -fprofile-use=${pgo_dir} -fprofile-correction
                           -Wno-missing-profile)
  elseif(NOT BREVIAN_PGO STREQUAL "off")
    message(FATAL_ERROR "BREVIAN_PGO is '${BREVIAN_PGO}': off, generate or use")
  endif()
  _brevian_profile_exe(${toml} exe)
  if(NOT EXISTS ${exe})
    message(FATAL_ERROR "${exe} (the profile's exe) is missing: run Generate first")
  endif()
  _brevian_read_le32(${exe} 24 t_addr)
  _brevian_read_le32(${exe} 28 t_size)
  math(EXPR t_end "${t_addr} + ${t_size}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR t_addr "${t_addr}" OUTPUT_FORMAT HEXADECIMAL)
  set(BREVIAN_TITLE_PREFIX ${prefix} PARENT_SCOPE)
  set(BREVIAN_TITLE_TEXT_LO ${t_addr} PARENT_SCOPE)
  set(BREVIAN_TITLE_TEXT_HI ${t_end} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${toml} ${exe})
endfunction()

# brevian_product_bios(DIR): a library per BIOS backend generated in DIR
# (<prefix>_dispatch.c with the units <prefix>_units.txt names), or the
# runtime build's archive of the same backend when its units are the same
# bytes; then the
# registration unit and brevian_bios_backends, the name the runtime
# libraries link their backends by.
function(brevian_product_bios dir)
  file(GLOB dispatch LIST_DIRECTORIES false ${dir}/*_dispatch.c)
  list(FILTER dispatch EXCLUDE REGEX "_rm\\.c$")
  if(NOT dispatch)
    message(FATAL_ERROR "${dir} holds no BIOS backend: run Generate first")
  endif()
  set(libs)
  set(externs "")
  set(rows "")
  set(count 0)
  foreach(d IN LISTS dispatch)
    get_filename_component(n ${d} NAME)
    string(REGEX REPLACE "_dispatch\\.c$" "" p ${n})
    _brevian_read_units(${dir} ${p} srcs)
    set(reuse 0)
    set(prebuilt "${BREVIAN_PREBUILT_${p}_ARCHIVE}")
    set(theirs_dir "${BREVIAN_PREBUILT_${p}_DIR}")
    if(prebuilt AND EXISTS "${prebuilt}" AND EXISTS "${theirs_dir}/${p}_units.txt")
      set(reuse 1)
      file(SHA256 ${dir}/${p}_units.txt a)
      file(SHA256 ${theirs_dir}/${p}_units.txt b)
      if(NOT a STREQUAL b)
        set(reuse 0)
      endif()
      foreach(mine IN LISTS srcs)
        get_filename_component(u ${mine} NAME)
        if(NOT reuse OR NOT EXISTS "${theirs_dir}/${u}")
          set(reuse 0)
          break()
        endif()
        file(SHA256 ${mine} a)
        file(SHA256 ${theirs_dir}/${u} b)
        if(NOT a STREQUAL b)
          set(reuse 0)
        endif()
      endforeach()
    endif()
    if(reuse)
      message(STATUS "BIOS backend ${p}: the runtime build's (${prebuilt})")
      add_library(brevian_bios_${p} STATIC IMPORTED)
      set_target_properties(brevian_bios_${p} PROPERTIES IMPORTED_LOCATION ${prebuilt}
        INTERFACE_LINK_LIBRARIES brevian::brevian_machine)
    else()
      message(STATUS "BIOS backend ${p}: compiled from ${dir}")
      add_library(brevian_bios_${p} STATIC ${srcs})
      target_link_libraries(brevian_bios_${p} PUBLIC brevian::brevian_machine brevian::brevian_flags)
      _brevian_generated_unit_flags(brevian_bios_${p})
    endif()
    list(APPEND libs brevian_bios_${p})
    string(APPEND externs "extern const PsxBiosBackend ${p}_psx_bios_backend;\n")
    string(APPEND rows "&${p}_psx_bios_backend, ")
    math(EXPR count "${count} + 1")
  endforeach()
  set(BREVIAN_PRODUCT_BIOS_EXTERNS "${externs}")
  set(BREVIAN_PRODUCT_BIOS_ROWS "${rows}")
  set(BREVIAN_PRODUCT_BIOS_COUNT ${count})
  set(reg ${CMAKE_BINARY_DIR}/brevian_product_registry.c)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/product_registry.c.in ${reg} @ONLY)
  set_source_files_properties(${reg} PROPERTIES OBJECT_DEPENDS ${BREVIAN_BUNDLED_BIOS_IMAGE})
  add_library(brevian_product_registry STATIC ${reg})
  target_link_libraries(brevian_product_registry PUBLIC ${libs} brevian_title_code brevian::brevian_core)
  target_link_options(brevian_product_registry INTERFACE "LINKER:--undefined=brevian_bios_register")
  add_library(brevian_bios_backends INTERFACE IMPORTED GLOBAL)
  set_target_properties(brevian_bios_backends PROPERTIES INTERFACE_LINK_LIBRARIES brevian_product_registry)
endfunction()

# brevian_product_executable(TARGET BASENAME): bin/BASENAME and the exe-name
# file that names it.
function(brevian_product_executable target base)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/product_main.cpp)
  target_link_libraries(${target} PRIVATE brevian::brevian_host brevian_product_registry brevian::brevian_flags)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The link writes a temporary file beside the product and renames it over
  # the product when it succeeded, with any linker: a rebuild killed or
  # failing in its link leaves the last product runnable.
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "sh \"${_brevian_link_launcher}\"")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/bios
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BREVIAN_BUNDLED_BIOS_IMAGE} ${CMAKE_BINARY_DIR}/bin/bios/openbios.bin
    VERBATIM)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/brevian_exe_name-${target}.txt CONTENT "$<TARGET_FILE_NAME:${target}>\n")
endfunction()
