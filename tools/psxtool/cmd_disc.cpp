// psxtool disc FILE
#include <cstdio>
#include <string>

#include "brevian/disc/disc_identity.h"
#include "brevian/disc/disc_path.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_printable.h"
#include "psxtool.h"

// Prints what is known of a disc image as name=value lines on stdout and sends errors to stderr.
// The argument is first resolved to a mount path; the reader opens that path and supplies the
// track table, while the identity fields come from a separate pass over the original argument. A
// wrong argument count returns 2 and an image that cannot be opened returns 1.
int cmd_disc(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool disc FILE\n");
        return 2;
    }
    const BrevianV4::DiscPathResolution res = BrevianV4::resolve_disc_path(argv[0]);
    PS1::ISOReader reader;
    if (!reader.Open(res.mount.string())) {
        if (!res.note.empty()) std::fprintf(stderr, "psxtool: %s\n", res.note.c_str());
        std::fprintf(stderr, "psxtool: %s\n", reader.GetOpenError().c_str());
        return 1;
    }
    const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(argv[0], "", 0, false, false, nullptr);
    std::printf("file=%s\nmount=%s\n", argv[0], res.mount.c_str());
    if (!res.note.empty()) std::printf("note=%s\n", res.note.c_str());
    std::printf("tracks=%d\n", id.track_count);
    // Track numbers start at 1, so the bound is inclusive: two tracks print as track1 and track2.
    for (int n = 1; n <= reader.TrackCount(); n++) {
        std::printf("track%d=%s,start=%u,pregap=%u\n", n, reader.TrackIsAudio(n) ? "audio" : "data",
                    reader.TrackStartLBA(n), reader.TrackPregapLBA(n));
    }
    std::printf("leadout=%u\nvolume_id=%s\nserial=%s\nregion=%s\ndisc_fp=%s\n", id.leadout_lba, psx::printable(id.volume_id).c_str(),
                psx::printable(id.detected_serial).c_str(), id.region.c_str(), id.disc_fp.c_str());
    if (!id.detail.empty()) std::printf("detail=%s\n", id.detail.c_str());
    return 0;
}
