// psxtool: inspects the parts of the runtime from the shell.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psxtool.h"

// Writes out only on success, so a caller's default survives bad text. Base 0 lets the prefix
// choose the radix: "16" gives 16, "0x10" gives 16 and "020" also gives 16.
bool psxtool_parse_u64(const char* text, uint64_t& out) {
    // strtoull itself would accept a sign and turn "-1" into the largest 64-bit value, so a
    // leading sign is refused before it is called. Null and empty text stop here too, which keeps
    // the dereference after the conversion valid.
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
    // strtoull does not reset errno on success, so a value left by an earlier call would make a
    // good number look out of range.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // errno catches a value beyond 64 bits, and *end catches leftovers: "12k" stops at the 'k',
    // and "08" stops at the '8' because the leading zero selects octal.
    if (errno || *end) return false;
    out = v;
    return true;
}

// Shares the 64-bit parser's syntax and adds the narrower range. As there, out is left alone on
// failure.
bool psxtool_parse_u32(const char* text, uint32_t& out) {
    uint64_t v;
    // The order matters: v has no value unless the parse succeeded. The range test refuses
    // 0x100000000, which the cast below would otherwise turn into 0.
    if (!psxtool_parse_u64(text, v) || v > 0xFFFFFFFFull) return false;
    out = (uint32_t)v;
    return true;
}

namespace {
// One subcommand: the word that selects it, the function that runs it and its line in the help
// text. The strings are literals, so the table owns nothing and needs no clean-up.
struct Command {
    const char* name;
    // Receives the arguments after the subcommand's name, so argv[0] is its first real argument
    // and argc may be 0. The result becomes the process exit code.
    int (*run)(int argc, char** argv);
    // Printed as it stands after two spaces. It repeats the command name by hand, so renaming a
    // command means changing both strings.
    const char* usage;
};

// The single list behind both dispatch and help: a new subcommand needs its declaration in the
// header and an entry here, and then appears in both. Names are distinct, so the order affects
// only the help listing. Adjacent literals in an entry join into one string, which is why the
// broken lines end in a space.
const Command kCommands[] = {
    {"audio-out", cmd_audio_out,
     "audio-out [--seconds N] [--host-rate HZ] [--legacy]  play an SPU tone through the host's audio output; print "
     "the device and bridge figures"},
    {"bios", cmd_bios, "bios FILE            size, CRC-32 and word sum of a BIOS image; whether this build accepts it"},
    {"boot", cmd_boot,
     "boot [DISC] [--bios FILE] [--exe FILE] [--frames N] [--bios-shell] ...  boot the BIOS to the N-th vertical blank (a disc as the product starts it: the shell skipped)"},
    {"bios-profile", cmd_bios_profile,
     "bios-profile FILE    the parsed BIOS profile (the recompiler's description of a BIOS image)"},
    {"card", cmd_card, "card format|info|frame FILE [N]   write a blank card image, summarise one, print a frame"},
    {"cdrom", cmd_cdrom,
     "cdrom [--disc FILE] [--speed N] [--instant-rate N] SCRIPT  drive the CD-ROM controller from a script of port operations"},
    {"color-probe", cmd_color_probe,
     "color-probe [...]    screen-colour table entries and CRT filter presets (--help for options)"},
    {"config", cmd_config, "config FILE          the parsed title profile (game.toml) and its overlay code-generation hash"},
    {"controller-key", cmd_controller_key,
     "controller-key FILE KEY true|false  set [controller] KEY in a title profile, keeping the rest of its text"},
    {"digest", cmd_digest,
     "digest --exe FILE --frames N [--poke-ram ADDR=BYTE] [--dump DIR]  run an EXE with every device up; print the "
     "machine state digests"},
    {"disc", cmd_disc, "disc FILE            tracks, lead-out, volume id, serial, region and TOC fingerprint of a disc image"},
    {"emoji-probe", cmd_emoji_probe, "emoji-probe TEXT [--px N] [--png OUT]   emoji sequences of TEXT and their bitmaps"},
    {"exe", cmd_exe, "exe FILE             entry point, load address and sizes of a PS-X EXE, or why it is refused"},
    {"gpu-replay", cmd_gpu_replay,
     "gpu-replay SCRIPT [--vram FILE] [--png FILE] [--stats] [--cosim] [--save-gpu FILE] [--load-gpu FILE] "
     "[--renderer software|opengl] [--scale S] [--hires-png FILE]  run GP0/GP1 writes; write VRAM, its CRC-32 and "
     "the display PNG"},
    {"input-files", cmd_input_files,
     "input-files DIR/     load input.ini and keybinds.ini in DIR, writing the default files that are missing"},
    {"interp", cmd_interp,
     "interp --load ADDR FILE --entry ADDR | --exe FILE [--cycles N] [--disc FILE]  run a program in the interpreter; print the registers"},
    {"keymap", cmd_keymap, "keymap CONFIG.ini --label ACTION | --match ACTION KEYS  the config.ini hotkeys"},
    {"launcher", cmd_launcher,
     "launcher [--no-game] [--setup] [--discs A,B,...] [--disc-index N] [--players N] [--renderer N] "
     "[--initial PATH]  one run of the launcher window"},
    {"launcher-binds", cmd_launcher_binds,
     "launcher-binds DIR [--key P INPUT NAME] [--pad GUID INPUT SOURCE] [--hotkey ACTION KEYS] [--labels P]  the "
     "launcher's binding stores on DIR's keybinds.ini, input.ini and config.ini"},
    {"launcher-model", cmd_launcher_model,
     "launcher-model [--no-game] [--setup] [--discs A,B,...] [--disc-index N] [--players N] [--renderer N] | --abi  "
     "the launcher model built from the host's records"},
    {"mdec", cmd_mdec,
     "mdec STREAM [--out FILE] | --selftest  decode MDEC data-port words; print each decode and the output CRC-32"},
    {"mods", cmd_mods,
     "mods manifest FILE | scan --mods DIR | resolve --mods DIR --game-id ID ... | --mods DIR [--game G] [--disc D] "
     "STEP...  a mod manifest, a mods folder's catalog, the plan of its selection, or install/select/enable/set/commit "
     "steps run as the launcher does"},
    {"netplay-config", cmd_netplay_config,
     "netplay-config       the netplay configuration record after its defaults and the environment"},
    {"overlay", cmd_overlay,
     "overlay scan ROOT GAME_ID HASH | manifest FILE | load LIB  the native overlay cache, a manifest, one library"},
    {"osd-image", cmd_osd_image, "osd-image --text TEXT | --volume V --png OUT  the on-screen display's text or volume image"},
    {"savestate-menu", cmd_savestate_menu,
     "savestate-menu --states DIR --entry-pc ADDR [--slot N] --png OUT  the save-state menu panel over a state folder"},
    {"setup-host", cmd_setup_host,
     "setup-host [--host-exe PATH] apply | generate DISC | rebuild DISC [--pgo] [--relaunch] | check-tools  the "
     "Generate & rebuild host's launcher jobs"},
    {"thumb", cmd_thumb, "thumb FILE --png OUT   a save-state thumbnail as PNG"},
    {"png-diff", cmd_png_diff,
     "png-diff A B [--bits N] [--background R,G,B]  compare two PNG pictures on the top N bits of each channel"},
    {"options", cmd_options,
     "options DECL --state FILE [--poke ADDR=B,B,...] [--store ADDR=VAL] [--save] [--json]  game options as the host "
     "arms them"},
    {"pad-probe", cmd_pad_probe,
     "pad-probe [--virtual] [--digital] [--press BUTTON] [--axis NAME=V] [--frames N]  a gamepad sampled into the "
     "controller port"},
    {"run", cmd_run,
     "run --null-bios --cycles N | --exe FILE [--read-masks] [--cycles N] [--frames N] [--png OUT] [--vram OUT]  advance "
     "the machine with no BIOS; or run an EXE's generated code and print the registers"},
    {"runtime-ui", cmd_runtime_ui,
     "runtime-ui --features HEX [--view-modes N] [--size WxH] [--input LIST] [--png OUT]  the in-game settings "
     "menu's standard items driven by inputs; the state after each, the last frame as PNG"},
    {"shard", cmd_shard, "shard FILE           key, read CRC, range counts and cycle cost of a data-shard file, or why it is refused"},
    {"sio", cmd_sio,
     "sio [--pad0 BUTTONS] [--pad1 BUTTONS] [--card0 FILE] [--card1 FILE] SCRIPT  drive the controller port"},
    {"spu", cmd_spu, "spu --digests | --shadow-enabled  snapshot part digests of a fresh SPU; whether the float shadow mix is on"},
    {"settings", cmd_settings,
     "settings FILE [--save OUT]  the user settings as read (notes on stderr); --save writes them back"},
    {"snap", cmd_snap,
     "snap save OUT --exe FILE [--cycles N] | info FILE | load FILE | roundtrip --exe FILE  machine snapshots"},
    {"vram-diff", cmd_vram_diff,
     "vram-diff A B [--background HEX]  compare two raw VRAM files word by word (5-bit channels, mask bits)"},
    {"xlate", cmd_xlate,
     "xlate --root DIR [--lang L] [--sub SUB]  load DIR/translations as start-up does; the debug answer of SUB"},
};

// The stream also decides the exit code: help that was asked for goes to stdout and gives 0, while
// help shown because of a mistake goes to stderr and gives 2. Scripts can thus tell the two apart,
// and stdout stays free of error text.
int usage(FILE* out) {
    std::fprintf(out, "usage: psxtool COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    return out == stderr ? 2 : 0;
}
}  // namespace

int main(int argc, char** argv) {
    // Checked first because argv[1] is read by everything below.
    if (argc < 2) return usage(stderr);
    if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage(stdout);
    // Exact, case-sensitive match. The program name and the command name are both dropped: for
    // "psxtool disc a.cue" argc is 3, so the handler gets argc 1 and "a.cue" as argv[0].
    for (const Command& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
    // The reason is printed ahead of the long command list, on the same stream, and the exit code
    // is the usage error's 2.
    std::fprintf(stderr, "psxtool: unknown command '%s'\n", argv[1]);
    return usage(stderr);
}
