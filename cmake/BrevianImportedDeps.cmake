# The third-party libraries that come as imported targets: what the
# project's own targets link, and what a build that imports the exported
# runtime libraries (sdk/product) defines again before it does.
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
# The launcher's colour-emoji renderer.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(Freetype REQUIRED)

# The OpenGL renderer's library (libglvnd).
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

# SDL3 (static).
find_package(SDL3 REQUIRED CONFIG PATHS "${BREVIAN_SDL3_PREFIX}" NO_DEFAULT_PATH)

# Imported archives, so that the link line orders zlib and zstd after them
# even when another library needs zlib earlier.
foreach(_lib IN LISTS BREVIAN_CHDR_LIBS)
  get_filename_component(_n ${_lib} NAME_WE)
  add_library(brevian_${_n} STATIC IMPORTED)
  set_target_properties(brevian_${_n} PROPERTIES IMPORTED_LOCATION ${_lib}
    INTERFACE_LINK_LIBRARIES "PkgConfig::ZSTD;ZLIB::ZLIB")
endforeach()
