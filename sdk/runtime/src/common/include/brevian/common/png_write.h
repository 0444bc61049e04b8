// The PNG writer every screenshot and debug image goes through. It needs no
// window or SDL, so every program that links the debug server has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// w x h 8-bit RGB pixels as a PNG with stored deflate blocks: 1 written,
// 0 when memory ran out or a write failed (the caller closes the file).
extern "C" int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h);
extern "C" void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t len);
// The PNG written to path through a temporary file in its folder, renamed
// on success; 0 after a line naming the file and the reason.
int png_write_file(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h);
