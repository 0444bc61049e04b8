// The code generator: translates R3000A machine code (a BIOS image or a PS-X
// EXE) into C functions in the continuation-passing form the runtime's
// dispatcher runs, with their dispatch table and backend record.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Brevian::Codegen {

// One stretch of the image and where it runs: image offsets [off_lo, off_hi)
// run at run_lo + (off - off_lo) and are found by the dispatcher under
// key_lo + (off - off_lo).
struct Region {
    uint32_t off_lo = 0, off_hi = 0;
    uint32_t run_lo = 0;
    uint32_t key_lo = 0;
};

// The dispatcher's folding of guest addresses onto keys (see psx_dispatch.h).
struct Layout {
    uint32_t kernel_rom_lo = 0, kernel_len = 0, kernel_ram_lo = 0;
    uint32_t shell_ram_lo = 0, shell_ram_hi = 0, shell_rom_lo = 0;
};

struct Input {
    std::string source;          // file name used in messages
    std::vector<uint8_t> bytes;  // the image
    uint32_t image_base = 0;     // image address of byte 0
    std::vector<Region> regions; // code regions, sorted by off_lo, disjoint
    Layout layout;
    bool bios = false;           // kernel rows, the BIOS constructor
    bool exe = false;            // function hooks of recompiled programs
    // Seeds: run addresses of function entries; restore_escape marks bodies
    // that leave through a saved register set.
    std::vector<uint32_t> seeds;
    std::set<uint32_t> restore_escape;
    // Seeds that do not come from the user (addresses the runtime recorded,
    // say): each is kept only when the code there decodes as a plausible
    // function, else it is dropped with a record in the report.
    std::vector<uint32_t> learned_seeds;
    // Also every JAL target found in the code regions; for an executable also
    // the words of its data and the LUI/ADDIU (LUI/ORI) pairs of its code that
    // point at plausible functions inside it.
    bool whole_image = true;
    bool strict = true;
    // Backend record facts.
    uint32_t image_size = 0;  // recorded size (0: the image's)
    uint32_t crc32 = 0, wordsum = 0;
    std::string sha256;
    std::string image_id;
    uint32_t kbless_ram_lo = 0, kbless_ram_hi = 0, kbless_rom_off = 0, shell_entry_phys = 0;
    std::vector<uint32_t> exports;  // runtime exports: extra dispatch rows (run addresses of entries)
    uint32_t deliver_event_ret = 0;
    int image_bundled = 0;          // the image belongs to the build
    // Aliases: a row under key (first) running the function of key (second).
    std::vector<std::pair<uint32_t, uint32_t>> aliases;
    uint32_t max_kernel_rows = 4096;  // the runtime tracks no more kernel keys
    // The overlay form: one unit of bodies exported as func_XXXXXXXX (the
    // entry in KSEG0 form) that reaches the runtime only through the table
    // handed to its overlay_init, with no dispatch unit. overlay_cps: bodies
    // resume at a continuation address in the record's pc; without it a body
    // entered off its entry reports a bad entry.
    bool overlay = false;
    bool overlay_cps = true;
    // Widescreen sites of the title (run addresses, normal form only): each
    // instruction in ws_sites is offered to the runtime's widescreen site
    // hooks as the interpreter offers it; each body whose entry is in
    // ws_sprite_tags records a sprite tag as it is entered.
    std::set<uint32_t> ws_sites;
    std::set<uint32_t> ws_sprite_tags;
};

// One body of the overlay form: its entry and the end of its last
// instruction or delay slot (run addresses).
struct OverlayFunction {
    uint32_t entry = 0, end = 0;
};

// Split of the normal form's bodies into units: windows of the image of
// this many bytes (by a body's entry offset), cut further before the body
// that would take a unit's text past kUnitMaxBytes.
constexpr uint32_t kUnitWindowBytes = 0x1000;
constexpr size_t kUnitMaxBytes = 384u << 10;

// One generated source unit: its file stem (<prefix>_full_<image address of
// its window>_<piece>, or <prefix>_full_stubs) and its text.
struct Unit {
    std::string stem;
    std::string text;
};

// One record of the generation report: a place of the image that the
// generated code leaves to the runtime (which interprets there if the program
// ever goes there), or a candidate entry that was dropped.
enum class NoteKind : uint8_t {
    NotInstruction,  // a word reached as code that is no R3000A instruction
    BranchIntoData,  // a branch or jump whose target is no R3000A instruction
    BadDelaySlot,    // a transfer whose delay slot is no instruction or another transfer
    NoReturn,        // a call after which the words are not code
    ZeroPadding,     // a long run of zero words reached as code (padding, not code)
    OutsideImage,    // a transfer to an address outside the image
    UnprovedTable,   // a jump through a table whose bounds are not proved
    DroppedSeed,     // a learned seed where no plausible function starts
};
struct Note {
    NoteKind kind = NoteKind::NotInstruction;
    uint32_t address = 0;  // image address of the place
    uint32_t from = 0;     // image address it was reached from (the call, the branch), or 0
    std::string text;      // one line: the address, why, and what happens there
};

// What discovery found beyond the seeds.
struct DiscoveryCounts {
    uint32_t jal_entries = 0;      // entries named by JAL words found by scanning
    uint32_t data_pointers = 0;    // entries named by data words
    uint32_t code_pointers = 0;    // entries named by LUI/ADDIU or LUI/ORI pairs
    uint32_t dropped = 0;          // scanned candidates that do not decode as functions
    uint32_t jump_tables = 0;      // jumps through tables with proved bounds
    uint32_t learned = 0;          // learned seeds kept
};

struct Output {
    std::string full_c;        // the overlay form's one unit
    std::vector<Unit> units;   // the normal form's bodies and stubs, in address order (stubs last)
    std::string dispatch_c;    // table and backend record
    uint32_t bodies = 0, stubs = 0, continuations = 0, rows = 0, kernel_rows = 0;
    std::vector<std::string> warnings;
    std::vector<Note> notes;   // the generation report's records, by address
    DiscoveryCounts found;
    std::vector<OverlayFunction> functions;  // the overlay form's bodies (full_c is its unit)
};

// Generates the units with symbol prefix P. On failure returns false with
// the message in err (without the file name).
bool generate(const Input& in, const std::string& prefix, Output& out, std::string& err);

// The text of a units list (<prefix>_units.txt): the file name of every unit,
// one a line, in order, the dispatch unit last.
std::string units_list(const std::string& prefix, const Output& out);

// The generation report: a summary, what discovery found and every record.
std::string report_text(const Input& in, const std::string& prefix, const Output& out);

// The dispatcher's key of a guest address under a layout.
uint32_t dispatch_key(const Layout& layout, uint32_t address);

// Reads a seeds file: one hexadecimal address a line, '#' starts a comment,
// an optional second word "restore_escape". False with a message naming the
// line on a bad line.
bool parse_seeds(const std::string& text, std::vector<uint32_t>& seeds, std::set<uint32_t>& restore_escape,
                 std::string& err);

}  // namespace Brevian::Codegen
