// Subcommands of psxtool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

#include <cstdint>

int cmd_bios(int argc, char** argv);
int cmd_run(int argc, char** argv);
int cmd_exe(int argc, char** argv);
int cmd_disc(int argc, char** argv);
int cmd_config(int argc, char** argv);
int cmd_color_probe(int argc, char** argv);
int cmd_gpu_replay(int argc, char** argv);
int cmd_interp(int argc, char** argv);
int cmd_cdrom(int argc, char** argv);

// Number arguments: decimal, 0x hexadecimal or 0 octal, whole text, no sign.
bool psxtool_parse_u64(const char* text, uint64_t& out);
bool psxtool_parse_u32(const char* text, uint32_t& out);

// Writes the GPU's displayed area as an 8-bit RGB PNG (replacing the file
// atomically). Returns 1, or 0 after printing why not, naming the file.
int psxtool_write_display_png(const char* path);

// Mounts a disc image in the CD-ROM controller (cdrom_init) with the GetID
// region string of the disc's region; a null path leaves the drive empty.
// False, after printing the disc reader's reason, when the disc does not
// open.
bool psxtool_mount_disc(const char* tool, const char* path);
