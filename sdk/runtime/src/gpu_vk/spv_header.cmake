# Writes OUT, a C++ header with one uint32_t array per SPIR-V module given in
# MODULES (name=path pairs separated by '|'), and its size in bytes.
set(_text "// Generated from the GLSL sources of the Vulkan renderer; do not edit.\n#pragma once\n#include <cstddef>\n#include <cstdint>\n")
string(REPLACE "|" ";" _modules "${MODULES}")
foreach(_pair IN LISTS _modules)
  string(REPLACE "=" ";" _kv "${_pair}")
  list(GET _kv 0 _name)
  list(GET _kv 1 _path)
  file(READ "${_path}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _bytes "${_len} / 2")
  # Little-endian words: byte order within each word reversed.
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," _words "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f]+u,){8})" "\\1\n    " _words "${_words}")
  string(APPEND _text "alignas(4) static const uint32_t ${_name}[] = {\n    ${_words}\n};\nstatic const size_t ${_name}_size = ${_bytes};\n")
endforeach()
file(WRITE "${OUT}.tmp" "${_text}")
file(RENAME "${OUT}.tmp" "${OUT}")
