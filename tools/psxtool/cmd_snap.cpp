// psxtool snap save OUT --exe FILE [--cycles N]
//              info FILE
//              load FILE
//              roundtrip --exe FILE [--cycles N]
//
// Machine snapshots of bare-metal programs. save runs the program exactly as
// psxtool interp does, saves the machine where the run stopped (compressed,
// replacing OUT atomically) and lists the sections; info checks a file as a
// load would and prints its header and sections; load applies a file to a
// fresh bare machine and prints digests of RAM, scratchpad, VRAM and the CPU
// record; roundtrip saves after the run, loads that into a fresh machine,
// saves again and compares the two byte streams.
//
// The snapshots of this tool carry the bare machine's BIOS checksum (that of
// the empty ROM) and entry pc 0.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"
#include "brevian/gte/psx_gte.h"

namespace {

constexpr uint32_t kEntryPc = 0;

int usage() {
    std::fprintf(stderr,
                 "usage: psxtool snap save OUT --exe FILE [--cycles N]\n"
                 "       psxtool snap info FILE\n"
                 "       psxtool snap load FILE\n"
                 "       psxtool snap roundtrip --exe FILE [--cycles N]\n");
    return 2;
}

uint32_t bios_checksum() { return memory_get_bios_checksum(); }

std::string sha_hex(const void* p, size_t n) { return psx_sha256_hex_string(p, n); }

void print_digests(const CPUState& cpu) {
    std::printf("ram_sha256=%s\n", sha_hex(memory_get_ram_ptr(), PSX_RAM_SIZE).c_str());
    std::printf("spad_sha256=%s\n", sha_hex(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE).c_str());
    std::printf("vram_sha256=%s\n", sha_hex(gpu_get_vram(), GPU_VRAM_BYTES).c_str());
    // gpr, pc, hi, lo, cop0, gte_data, gte_ctrl: the 131 words of section 1.
    std::printf("cpu_crc32=%08X\n", crc32_compute(&cpu, 131 * 4));
}

std::vector<BootStateSectionInfo> describe(const std::vector<uint8_t>& snap, const char* name) {
    std::vector<BootStateSectionInfo> info(64);
    const int n = boot_state_describe(snap.data(), snap.size(), name, info.data(), (int)info.size());
    info.resize(n < 0 ? 0 : (size_t)(n < 64 ? n : 64));
    if (n < 0) info.clear();
    return info;
}

void print_sections(const std::vector<BootStateSectionInfo>& info) {
    for (const BootStateSectionInfo& s : info)
        std::printf("tag=%u flags=%u stored=%" PRIu64 " raw=%u\n", s.tag, s.flags, s.stored, s.raw);
}

// A fresh bare machine with the GPU and DMA, as psxtool interp builds it.
void fresh_machine(CPUState& cpu) {
    bare_metal_machine_init(&cpu);
    psx_bios_activate(bare_metal_backend());
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
}

bool load_into_fresh(const std::vector<uint8_t>* bytes, const char* path, CPUState& cpu) {
    fresh_machine(cpu);
    const int ok = bytes ? boot_state_load_buffer(bytes->data(), bytes->size(), bios_checksum(), kEntryPc, &cpu)
                         : boot_state_load(path, bios_checksum(), kEntryPc, &cpu);
    if (!ok) return false;
    psx_cycles_resync_after_restore(&cpu);
    interrupts_resync_after_restore();
    return true;
}

std::vector<uint8_t> save_bytes(CPUState* cpu) {
    uint8_t* p = nullptr;
    size_t n = 0;
    if (!boot_state_save_buffer(cpu, bios_checksum(), kEntryPc, &p, &n)) return {};
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

// What the run's end hook does; the paths come from the command line.
const char* s_out_path;
// The GTE keeps its registers in the record lazily and brings them to their
// canonical form on its next access, as a load does: saved in that form,
// a snapshot reloads to the same bytes.
void canonical_gte(CPUState* cpu) { gte_canonicalize_cpu_state(cpu); }

int after_run_save(CPUState* cpu) {
    canonical_gte(cpu);
    const std::vector<uint8_t> snap = save_bytes(cpu);
    if (snap.empty()) {
        std::fprintf(stderr, "psxtool snap: the snapshot could not be built\n");
        return 1;
    }
    if (!psx_atomic_write_file(s_out_path, snap.data(), snap.size())) {
        std::fprintf(stderr, "psxtool snap: %s: cannot write: %s\n", s_out_path, std::strerror(errno));
        return 1;
    }
    std::printf("snapshot=%s bytes=%zu\n", s_out_path, snap.size());
    print_sections(describe(snap, s_out_path));
    return 0;
}

int after_run_roundtrip(CPUState* cpu) {
    canonical_gte(cpu);
    const std::vector<uint8_t> a = save_bytes(cpu);
    CPUState fresh;
    if (a.empty() || !load_into_fresh(&a, nullptr, fresh)) {
        std::fprintf(stderr, "psxtool snap: the first snapshot does not load\n");
        return 1;
    }
    const std::vector<uint8_t> b = save_bytes(&fresh);
    if (a == b) {
        std::printf("roundtrip=identical bytes=%zu\n", a.size());
        print_digests(fresh);
        return 0;
    }
    const std::vector<BootStateSectionInfo> sa = describe(a, "<first>"), sb = describe(b, "<second>");
    for (size_t i = 0; i < sa.size() && i < sb.size(); i++) {
        const bool same = sa[i].tag == sb[i].tag && sa[i].stored == sb[i].stored &&
                          std::memcmp(&a[sa[i].offset], &b[sb[i].offset], sa[i].stored) == 0;
        if (!same) {
            std::printf("roundtrip=different section=%zu tag=%u\n", i + 1, sa[i].tag);
            return 1;
        }
    }
    std::printf("roundtrip=different bytes=%zu/%zu\n", a.size(), b.size());
    return 1;
}

// Runs the program through psxtool interp with the hook installed.
int run_with(int (*hook)(CPUState*), const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    g_psxtool_interp_after_run = hook;
    const int rc = cmd_interp((int)argv.size(), argv.data());
    g_psxtool_interp_after_run = nullptr;
    return rc;
}

// --exe FILE [--cycles N], passed on to psxtool interp unchanged.
bool run_args(int argc, char** argv, int from, std::vector<std::string>& out) {
    bool exe = false;
    for (int i = from; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--exe" || a == "--cycles") && i + 1 < argc) {
            exe |= a == "--exe";
            out.push_back(a);
            out.push_back(argv[++i]);
        } else {
            return false;
        }
    }
    return exe;
}

}  // namespace

int cmd_snap(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string sub = argv[0];
    std::vector<std::string> args;
    if (sub == "save") {
        if (!run_args(argc, argv, 2, args)) return usage();
        s_out_path = argv[1];
        return run_with(after_run_save, args);
    }
    if (sub == "roundtrip") {
        if (!run_args(argc, argv, 1, args)) return usage();
        return run_with(after_run_roundtrip, args);
    }
    if (argc != 2) return usage();
    const char* path = argv[1];
    if (sub == "info") {
        std::vector<uint8_t> bytes;
        std::string err;
        if (!boot_state_read_file(path, bytes, err)) {
            std::fprintf(stderr, "boot_state: reject — %s\n", err.c_str());
            return 1;
        }
        const std::vector<BootStateSectionInfo> info = describe(bytes, path);
        if (info.empty()) return 1;
        auto w = [&](size_t off) {
            uint32_t v;
            std::memcpy(&v, &bytes[off], 4);
            return v;
        };
        std::printf("file=%s bytes=%zu\n", path, bytes.size());
        std::printf("magic=%08X version=%u bios=%08X entry=%08X codegen_hash=%08X abi_tag=%d codegen_ver=%u "
                    "sections=%u\n",
                    w(0), w(4), w(8), w(12), w(16), (int32_t)w(20), w(24), w(28));
        print_sections(info);
        return 0;
    }
    if (sub == "load") {
        CPUState cpu;
        if (!load_into_fresh(nullptr, path, cpu)) return 1;
        print_digests(cpu);
        return 0;
    }
    return usage();
}
