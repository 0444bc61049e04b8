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

# A scene whose cull compare, cull bias and backdrop x store are sites of
# its title profile, generated through that profile: psxtool interp and
# psxtool run (the generated code) draw the same widened pictures.
brevian_add_guest_program(NAME ws_gen_scene SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guest/ws_gen_scene.S
  PROFILE ${CMAKE_CURRENT_SOURCE_DIR}/ws_gen_scene.toml.in)
add_test(NAME ws_gen_scene COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/ws_gen_scene_test.py
  $<TARGET_FILE:psxtool> ${BREVIAN_GUEST_DIR}/ws_gen_scene.exe ${BREVIAN_GUEST_DIR}/ws_gen_scene.toml)
set_tests_properties(ws_gen_scene PROPERTIES FIXTURES_REQUIRED guest_programs LABELS "tool;widescreen;guest" TIMEOUT 600)
