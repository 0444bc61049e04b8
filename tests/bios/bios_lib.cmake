# The BIOS's C library: host unit tests, the cross build of every source
# with the guest flags, and the library run as guest code.
include(${PROJECT_SOURCE_DIR}/bios/lib/sources.cmake)

# Host build, with the same freestanding flags as the BIOS so that no call
# into the host's C library can stand in for the code under test.
add_library(bios_lib_host STATIC ${BIOS_LIB_C_SOURCES})
target_compile_options(bios_lib_host PRIVATE -ffreestanding -fno-builtin -Werror)
target_include_directories(bios_lib_host PUBLIC ${BIOS_LIB_DIR})
target_link_libraries(bios_lib_host PRIVATE brevian_flags)

brevian_add_test(test_bios_lib LABEL bios
  SOURCES lib_tty_capture.cpp lib_test_string.cpp lib_test_conv.cpp lib_test_heap.cpp
          lib_test_printf.cpp
  LIBS bios_lib_host)

# Cross build with the guest flags (-Werror among them), then a check of the
# objects' symbols: every global starts with k_, and nothing is called that
# the library does not define itself but k_putchar.
set(_objdir ${CMAKE_CURRENT_BINARY_DIR}/bios_lib_mips)
file(MAKE_DIRECTORY ${_objdir})
set(_objs)
foreach(src IN LISTS BIOS_LIB_SOURCES)
  get_filename_component(base ${src} NAME)
  set(obj ${_objdir}/${base}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${BREVIAN_MIPS_CC} ${BREVIAN_GUEST_CFLAGS} -I${BIOS_LIB_DIR} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src} DEPFILE ${obj}.d
    COMMENT "Compiling BIOS library ${base} for the R3000A"
    VERBATIM COMMAND_EXPAND_LISTS)
  list(APPEND _objs ${obj})
endforeach()
add_custom_target(bios_lib_mips ALL DEPENDS ${_objs})
string(REPLACE "gcc" "nm" _mips_nm ${BREVIAN_MIPS_CC})
add_test(NAME bios_lib_mips_symbols
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/lib_check_symbols.py ${_mips_nm} ${_objs})
# Building the objects is the test's fixture, so ctest alone brings them
# up to date.
add_test(NAME bios_lib_mips_build
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target bios_lib_mips)
set_tests_properties(bios_lib_mips_build PROPERTIES FIXTURES_SETUP bios_lib_mips LABELS "unit;bios")
set_tests_properties(bios_lib_mips_symbols PROPERTIES FIXTURES_REQUIRED bios_lib_mips LABELS "unit;bios")

# The library as R3000A code under the interpreter: varargs as the MIPS ABI
# passes them, setjmp/longjmp, the heap and a printf line on the TTY.
brevian_add_guest_program(NAME bios_lib SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lib_guest.c ${BIOS_LIB_SOURCES}
  CFLAGS -I${BIOS_LIB_DIR})
add_test(NAME psxtool_interp_bios_lib COMMAND psxtool interp --exe ${BREVIAN_GUEST_DIR}/bios_lib.exe)
set_tests_properties(psxtool_interp_bios_lib PROPERTIES FIXTURES_REQUIRED guest_programs LABELS "guest;bios"
  PASS_REGULAR_EXPRESSION "mailbox=DONE exit=0 checks=13 failures=0")
