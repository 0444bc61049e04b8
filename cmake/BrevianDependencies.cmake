# Third-party libraries. Debian packages are found the usual way; SDL3, Dear
# ImGui and libchdr come from scripts/deps.sh, which writes deps.cmake into its
# cache.
set(BREVIAN_DEPS_FILE "$ENV{HOME}/.cache/brevian-deps/deps.cmake" CACHE FILEPATH
    "File written by scripts/deps.sh")
if(DEFINED ENV{BREVIAN_DEPS_CACHE})
  set(BREVIAN_DEPS_FILE "$ENV{BREVIAN_DEPS_CACHE}/deps.cmake")
endif()
if(NOT EXISTS "${BREVIAN_DEPS_FILE}")
  message(FATAL_ERROR "${BREVIAN_DEPS_FILE} not found: run scripts/deps.sh first")
endif()
include("${BREVIAN_DEPS_FILE}")

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(toml11 3.7 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# SDL3 (static).
find_package(SDL3 REQUIRED CONFIG PATHS "${BREVIAN_SDL3_PREFIX}" NO_DEFAULT_PATH)

# libchdr (static, with its bundled LZMA; system zlib and zstd).
add_library(brevian_chdr INTERFACE)
target_include_directories(brevian_chdr SYSTEM INTERFACE "${BREVIAN_CHDR_INCLUDE}")
# Imported archives, so that the link line orders zlib and zstd after them
# even when another library needs zlib earlier.
set(_chdr_libs)
foreach(_lib IN LISTS BREVIAN_CHDR_LIBS)
  get_filename_component(_n ${_lib} NAME_WE)
  add_library(brevian_${_n} STATIC IMPORTED)
  set_target_properties(brevian_${_n} PROPERTIES IMPORTED_LOCATION ${_lib}
    INTERFACE_LINK_LIBRARIES "PkgConfig::ZSTD;ZLIB::ZLIB")
  list(APPEND _chdr_libs brevian_${_n})
endforeach()
target_link_libraries(brevian_chdr INTERFACE ${_chdr_libs} PkgConfig::ZSTD ZLIB::ZLIB)

# Dear ImGui, compiled with the project, with its SDL3 and OpenGL3 back ends.
set(IMGUI_SRC "${BREVIAN_IMGUI_DIR}")
add_library(brevian_imgui STATIC
  ${IMGUI_SRC}/imgui.cpp ${IMGUI_SRC}/imgui_draw.cpp ${IMGUI_SRC}/imgui_tables.cpp
  ${IMGUI_SRC}/imgui_widgets.cpp ${IMGUI_SRC}/imgui_demo.cpp
  ${IMGUI_SRC}/backends/imgui_impl_sdl3.cpp ${IMGUI_SRC}/backends/imgui_impl_opengl3.cpp)
target_include_directories(brevian_imgui SYSTEM PUBLIC ${IMGUI_SRC} ${IMGUI_SRC}/backends)
target_compile_definitions(brevian_imgui PUBLIC IMGUI_USE_WCHAR32)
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
