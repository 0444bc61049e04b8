# Warnings and sanitizers shared by every project target.
add_library(brevian_flags INTERFACE)
target_compile_options(brevian_flags INTERFACE -Wall -Wextra)
if(BREVIAN_SANITIZE)
  # -O1: the checked code runs several times faster than unoptimised, which
  # the sanitizers' own guidance recommends, at about the same compile time.
  # A unit test's own sources (a target with BREVIAN_UNIT_TEST set; gtest's
  # assertion templates above all) take only the address checks,
  # unoptimised, which keeps a third off their compile time.
  # Line tables only (-g1): the sanitizers' reports name file and line, and
  # full debug information doubles the objects and the compile time of
  # template-heavy units.
  set(_unit "$<BOOL:$<TARGET_PROPERTY:BREVIAN_UNIT_TEST>>")
  target_compile_options(brevian_flags INTERFACE -fsanitize=address -fno-omit-frame-pointer -g1 "$<${_unit}:-O0>"
                         "$<$<NOT:${_unit}>:-O1;-fsanitize=undefined;-fno-sanitize-recover=undefined>")
  target_link_options(brevian_flags INTERFACE -fsanitize=address,undefined)
endif()
if(NOT BREVIAN_SANITIZE AND NOT BREVIAN_TSAN AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  # An optimised tree compiles a test's own sources (gtest's assertion
  # templates above all) at -O1, in about two thirds of the time of the
  # build's level: the code under test is in the libraries, built as the
  # product is.
  target_compile_options(brevian_flags INTERFACE "$<$<BOOL:$<TARGET_PROPERTY:BREVIAN_UNIT_TEST>>:-O1>")
endif()
if(BREVIAN_TSAN)
  target_compile_options(brevian_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brevian_flags INTERFACE -fsanitize=thread)
endif()

# lld links the large test and tool binaries in a fraction of the time and
# memory of the default linker; used when the compiler can drive it.
include(CheckLinkerFlag)
if(NOT BREVIAN_NO_LLD)
  check_linker_flag(CXX -fuse-ld=lld BREVIAN_HAVE_LLD)
  if(BREVIAN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# brevian_add_library(name SOURCES...): a static library of project code.
function(brevian_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC brevian_flags)
  # Compiled in batches of eight sources a unit: the standard library's and
  # the dependencies' headers are parsed once a batch instead of once a file.
  # A source whose file-local names clash with a neighbour's is compiled
  # alone (SKIP_UNITY_BUILD_INCLUSION, set in its folder).
  if(BREVIAN_UNITY_LIBS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# ccache, where one is installed and its cache folder exists (a machine that
# has built before): paths are taken relative to the checkout, so another
# clone of the project on the same machine finds the same entries.
if(NOT CMAKE_C_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT BREVIAN_NO_CCACHE)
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
    set(_launch env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${BREVIAN_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launch})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launch})
    message(STATUS "Compiling through ccache (${_ccache_dir})")
  endif()
endif()
