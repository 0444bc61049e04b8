// Subcommands of psxtool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

#include <cstdint>
#include <string>

#include "brevian/core/cpu_state.h"

int cmd_bios(int argc, char** argv);
int cmd_boot(int argc, char** argv);
int cmd_run(int argc, char** argv);
int cmd_exe(int argc, char** argv);
int cmd_vram_diff(int argc, char** argv);
int cmd_xlate(int argc, char** argv);
int cmd_png_diff(int argc, char** argv);
int cmd_disc(int argc, char** argv);
int cmd_config(int argc, char** argv);
int cmd_color_probe(int argc, char** argv);
int cmd_gpu_replay(int argc, char** argv);
int cmd_interp(int argc, char** argv);
int cmd_cdrom(int argc, char** argv);
int cmd_card(int argc, char** argv);
int cmd_sio(int argc, char** argv);
int cmd_bios_profile(int argc, char** argv);
int cmd_settings(int argc, char** argv);
int cmd_controller_key(int argc, char** argv);
int cmd_snap(int argc, char** argv);
int cmd_mdec(int argc, char** argv);
int cmd_shard(int argc, char** argv);
int cmd_spu(int argc, char** argv);
int cmd_runtime_ui(int argc, char** argv);
int cmd_digest(int argc, char** argv);
int cmd_netplay_config(int argc, char** argv);
int cmd_input_files(int argc, char** argv);
int cmd_keymap(int argc, char** argv);
int cmd_pad_probe(int argc, char** argv);
int cmd_audio_out(int argc, char** argv);
int cmd_osd_image(int argc, char** argv);
int cmd_overlay(int argc, char** argv);
int cmd_savestate_menu(int argc, char** argv);
int cmd_thumb(int argc, char** argv);
int cmd_mods(int argc, char** argv);
int cmd_launcher_model(int argc, char** argv);
int cmd_emoji_probe(int argc, char** argv);
int cmd_launcher_binds(int argc, char** argv);
int cmd_setup_host(int argc, char** argv);
int cmd_launcher(int argc, char** argv);

// Parity and device traces: arm from the environment; one summary line each.
void psxtool_traces_arm(void);
void psxtool_traces_print(void);

// When set, a psxtool interp run ends by calling it with the machine as the
// run left it (after the end= line, instead of the register dump); its
// result is the exit code. psxtool snap runs programs this way.
extern int (*g_psxtool_interp_after_run)(CPUState* cpu);

// psxtool run --exe: the generated code of an EXE, run as psxtool interp runs
// the interpreter; pick gives the backend for the EXE file (null: refused,
// with its message printed).
struct PsxBiosBackend;
int cmd_run_exe(int argc, char** argv);
int psxtool_run_generated(int argc, char** argv, const PsxBiosBackend* (*pick)(const char* exe_path));
int cmd_options(int argc, char** argv);

// Number arguments: decimal, 0x hexadecimal or 0 octal, whole text, no sign.
bool psxtool_parse_u64(const char* text, uint64_t& out);
bool psxtool_parse_u32(const char* text, uint32_t& out);

// Writes the GPU's displayed area as an 8-bit RGB PNG (replacing the file
// atomically). Returns 1, or 0 after printing why not, naming the file.
int psxtool_write_display_png(const char* path);

// --profile FILE / --aspect W:H (widescreen settings of a run).
struct PsxtoolWidescreen {
    const char* profile = nullptr;
    int num = 0, den = 0;
};
// 1 when argv[i] (and its value) was one of them, 0 when not, -1 on a bad value.
int psxtool_widescreen_option(int argc, char** argv, int& i, PsxtoolWidescreen& ws);
// Loads the profile and configures the engine; false (reported) on a bad file.
bool psxtool_widescreen_apply(const PsxtoolWidescreen& ws);
// "widescreen mode=.. aspect=..:.. offset=.. present_width=.." when configured.
void psxtool_widescreen_report(const PsxtoolWidescreen& ws);

// Mounts a disc image in the CD-ROM controller (cdrom_init) with the GetID
// region string of the disc's region; a null path leaves the drive empty.
// False, after printing the disc reader's reason, when the disc does not
// open.
bool psxtool_mount_disc(const char* tool, const char* path);
// The controller-port options of psxtool sio and psxtool interp: pads
// plugged in with their button words, cards bound to files.
struct PsxtoolPorts {
    bool pad[2] = {false, false};
    uint16_t buttons[2] = {0xFFFF, 0xFFFF};
    std::string card[2];
    bool any() const { return pad[0] || pad[1] || !card[0].empty() || !card[1].empty(); }
};
// Takes --pad0/--pad1 BUTTONS and --card0/--card1 FILE at argv[i]: 1 when
// taken (i moved past the value), 0 when argv[i] is none of them, -1 after
// printing why the value is bad.
int psxtool_port_option(int argc, char** argv, int& i, PsxtoolPorts& p);
// Resets the port, connects the pads and binds the cards (slots without a
// file stay empty).
void psxtool_ports_attach(const PsxtoolPorts& p);
