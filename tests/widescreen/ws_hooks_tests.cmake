brevian_add_test(test_ws_cull LABEL widescreen
  SOURCES test_ws_cull.cpp test_ws_interp.cpp
  LIBS brevian_widescreen brevian_machine brevian_bios_registry brevian_overlay brevian_mips_asm)
brevian_add_test(test_ws_backdrop_cone LABEL widescreen
  SOURCES test_ws_backdrop_cone.cpp
  LIBS brevian_widescreen brevian_machine brevian_bios_registry brevian_overlay brevian_mips_asm)
brevian_add_test(test_ws_bg2d LABEL widescreen
  SOURCES test_ws_bg2d.cpp
  LIBS brevian_widescreen brevian_machine brevian_bios_registry brevian_overlay)

# The guest program culls objects with its own 4:3 compare; with a profile
# that lists the compare as a cull site, the interpreter widens it.
brevian_add_guest_program(NAME ws_cull SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guest/ws_cull.S)
find_program(BREVIAN_MIPS_NM mipsel-linux-gnu-nm REQUIRED)
add_test(NAME psxtool_interp_ws_cull
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ws_cull_test.sh $<TARGET_FILE:psxtool> ${BREVIAN_GUEST_DIR}/ws_cull.exe
    ${BREVIAN_GUEST_DIR}/ws_cull.elf ${BREVIAN_MIPS_NM})
set_tests_properties(psxtool_interp_ws_cull PROPERTIES FIXTURES_REQUIRED guest_programs LABELS "tool;widescreen;guest")
