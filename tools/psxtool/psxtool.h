// Subcommands of psxtool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

int cmd_bios(int argc, char** argv);
int cmd_exe(int argc, char** argv);
int cmd_color_probe(int argc, char** argv);
