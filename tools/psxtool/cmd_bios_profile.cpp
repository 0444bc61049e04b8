// psxtool bios-profile FILE: the parsed BIOS profile, one key=value line per
// member in declaration order, or the loader's message and exit code 1.
#include <cstdio>
#include <exception>

#include "config_loader.h"
#include "psxtool.h"

// Loads the profile in full before printing, so a failed load leaves standard output empty and
// only the message on standard error. Scalar members give one line per key; each list gives one
// indexed line per element, and an empty list gives none. A wrong argument count returns 2, apart
// from the 1 of a failed load.
int cmd_bios_profile(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool bios-profile FILE\n");
        return 2;
    }
    BrevianV4::BiosConfig c;
    // The loader reports failure by throwing, so c is read only once the assignment has completed.
    try {
        c = BrevianV4::load_bios_config(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxtool: %s\n", e.what());
        return 1;
    }
    std::printf("config_path=%s\nproject_root=%s\nname=%s\nid=%s\nrom_path=%s\n", c.config_path.c_str(),
                c.project_root.c_str(), c.name.c_str(), c.id.c_str(), c.rom_path.c_str());
    std::printf("load_address=0x%08X\nentry_pc=0x%08X\ntext_size=0x%08X\n", c.load_address, c.entry_pc, c.text_size);
    std::printf("image_sha256=%s\nimage_redistributable=%d\n", c.image_sha256.c_str(), c.image_redistributable ? 1 : 0);
    std::printf("seeds_path=%s\nout_dir=%s\nstrict=%d\nout_stem=%s\n", c.seeds_path.c_str(), c.out_dir.c_str(),
                c.strict ? 1 : 0, c.out_stem.c_str());
    // An element's line packs its members as further key=value pairs, as in
    // bios_vectors[0]=ram_addr=0x..., so a reader has to split the line at the first equals sign.
    // Addresses are hexadecimal, index_reg and table_count decimal.
    for (size_t i = 0; i < c.bios_vectors.size(); i++) {
        const auto& v = c.bios_vectors[i];
        std::printf("bios_vectors[%zu]=ram_addr=0x%08X index_reg=%d table_rom_addr=0x%08X table_count=%u "
                    "table_ram_addr=0x%08X\n",
                    i, v.ram_addr, v.index_reg, v.table_rom_addr, v.table_count, v.table_ram_addr);
    }
    for (size_t i = 0; i < c.bios_aliases.size(); i++)
        std::printf("bios_aliases[%zu]=ram_addr=0x%08X target_key=0x%08X\n", i, c.bios_aliases[i].ram_addr,
                    c.bios_aliases[i].target_key);
    for (size_t i = 0; i < c.address_copies.size(); i++) {
        const auto& a = c.address_copies[i];
        std::printf("address_copies[%zu]=name=%s rom_lo=0x%08X rom_hi=0x%08X ram_lo=0x%08X runtime_base=0x%08X "
                    "key_is_ram=%d kernel_bless=%d\n",
                    i, a.name.c_str(), a.rom_lo, a.rom_hi, a.ram_lo, a.runtime_base, a.key_is_ram ? 1 : 0,
                    a.kernel_bless ? 1 : 0);
    }
    // These elements are plain words, so the value follows the index with no member name.
    for (size_t i = 0; i < c.install_slots.size(); i++) std::printf("install_slots[%zu]=0x%08X\n", i, c.install_slots[i]);
    std::printf("shell_entry_phys=0x%08X\ndeliver_event_ret=0x%08X\n", c.shell_entry_phys, c.deliver_event_ret);
    return 0;
}
