# Third-party libraries. Debian packages are found the usual way; SDL3, Dear
# ImGui and libchdr come from scripts/deps.sh, which writes deps.cmake into its
# cache.
include(${CMAKE_CURRENT_LIST_DIR}/BrevianImportedDeps.cmake)

# libchdr (static, with its bundled LZMA; system zlib and zstd).
add_library(brevian_chdr INTERFACE)
target_include_directories(brevian_chdr SYSTEM INTERFACE "${BREVIAN_CHDR_INCLUDE}")
set(_chdr_libs)
foreach(_lib IN LISTS BREVIAN_CHDR_LIBS)
  get_filename_component(_n ${_lib} NAME_WE)
  list(APPEND _chdr_libs brevian_${_n})
endforeach()
target_link_libraries(brevian_chdr INTERFACE ${_chdr_libs} PkgConfig::ZSTD ZLIB::ZLIB)

# Dear ImGui, compiled with the project, with its SDL3 and OpenGL3 back ends.
set(IMGUI_SRC "${BREVIAN_IMGUI_DIR}")
add_library(brevian_imgui STATIC
  ${IMGUI_SRC}/imgui.cpp ${IMGUI_SRC}/imgui_draw.cpp ${IMGUI_SRC}/imgui_tables.cpp
  ${IMGUI_SRC}/imgui_widgets.cpp ${IMGUI_SRC}/imgui_demo.cpp
  ${IMGUI_SRC}/backends/imgui_impl_sdl3.cpp ${IMGUI_SRC}/backends/imgui_impl_opengl3.cpp
  ${PROJECT_SOURCE_DIR}/sdk/runtime/src/launcher/imgui_hooks/imgui_item_hooks.cpp)
target_include_directories(brevian_imgui SYSTEM PUBLIC ${IMGUI_SRC} ${IMGUI_SRC}/backends)
target_include_directories(brevian_imgui PUBLIC ${PROJECT_SOURCE_DIR}/sdk/runtime/src/launcher/imgui_hooks)
# The item hooks feed the launcher's layout dump; they cost a flag test per
# item while nobody asks for them.
target_compile_definitions(brevian_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(brevian_imgui PUBLIC SDL3::SDL3-static ${CMAKE_DL_LIBS})

# stb (libstb-dev): headers in /usr/include/stb, implementation in -lstb.
find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
add_library(brevian_stb INTERFACE)
target_include_directories(brevian_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})
target_link_libraries(brevian_stb INTERFACE ${STB_LIBRARY})

if(BREVIAN_TESTS)
  find_package(GTest REQUIRED)
endif()
