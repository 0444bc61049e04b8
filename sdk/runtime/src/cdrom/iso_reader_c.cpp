// The disc reader's C interface: a thin layer over PS1::ISOReader through
// which the CD-ROM controller does every disc access. Every function accepts
// a null handle; reads go through the mod runtime's disc patch hook.
#include <new>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/core_mod_observers.h"
#include "brevian/disc/iso_reader.h"

namespace {
PS1::ISOReader* reader(IsoHandle* h) { return reinterpret_cast<PS1::ISOReader*>(h); }
}  // namespace

extern "C" IsoHandle* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* r = new (std::nothrow) PS1::ISOReader();
    if (!r) return nullptr;
    bool ok = false;
    try {
        ok = r->Open(path);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        delete r;
        return nullptr;
    }
    return reinterpret_cast<IsoHandle*>(r);
}

extern "C" int iso_read_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int) {
    if (!h || !buffer || !reader(h)->ReadSector(lba, buffer)) return 0;
    core_mods_disc_sector(lba, 0, buffer, 2048);
    return 1;
}

extern "C" int iso_read_raw_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int size) {
    if (!h || !buffer || size < 2352 || !reader(h)->ReadRawSector(lba, buffer)) return 0;
    core_mods_disc_sector(lba, 1, buffer, 2352);
    return 1;
}

extern "C" uint32_t iso_sector_count(IsoHandle* h) { return h ? reader(h)->GetSectorCount() : 0; }
extern "C" int iso_track_count(IsoHandle* h) { return h ? reader(h)->TrackCount() : 1; }
extern "C" uint32_t iso_track_start_lba(IsoHandle* h, int track) { return h ? reader(h)->TrackStartLBA(track) : 0; }
extern "C" uint32_t iso_track_pregap_lba(IsoHandle* h, int track) { return h ? reader(h)->TrackPregapLBA(track) : 0; }
extern "C" int iso_track_is_audio(IsoHandle* h, int track) { return h && reader(h)->TrackIsAudio(track) ? 1 : 0; }

extern "C" void iso_close(IsoHandle* h) {
    if (!h) return;
    reader(h)->Close();
    delete reader(h);
}
