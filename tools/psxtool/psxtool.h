// Subcommands of psxtool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

int cmd_bios(int argc, char** argv);
int cmd_run(int argc, char** argv);
int cmd_exe(int argc, char** argv);
int cmd_disc(int argc, char** argv);
int cmd_config(int argc, char** argv);
int cmd_color_probe(int argc, char** argv);
int cmd_gpu_replay(int argc, char** argv);

// Writes the GPU's displayed area as an 8-bit RGB PNG (replacing the file
// atomically). Returns 1, or 0 after printing why not, naming the file.
int psxtool_write_display_png(const char* path);
int cmd_interp(int argc, char** argv);
