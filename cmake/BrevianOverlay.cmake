# brevian_add_overlay_fixture(name SOURCES file... [DEFINES def...]): a native
# overlay library built as a loadable module from hand-written C bodies
# against brevian/overlay/overlay_api.h, the way the overlay compile tool
# builds them. Tests copy $<TARGET_FILE:name> into a temporary cache under a
# cache file name and write its manifest (with this build's digest line)
# beside it.
function(brevian_add_overlay_fixture name)
  cmake_parse_arguments(F "" "" "SOURCES;DEFINES" ${ARGN})
  add_library(${name} MODULE ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${RUNTIME_INCLUDE})
  if(F_DEFINES)
    target_compile_definitions(${name} PRIVATE ${F_DEFINES})
  endif()
  target_compile_options(${name} PRIVATE -O1 -fPIC)
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET default)
endfunction()
