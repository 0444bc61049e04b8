// psxtool netplay-config
//
// The netplay configuration record after its defaults and the environment,
// one field=value line per field in declaration order (port_of_slot as nine
// comma-separated numbers). Refused variables print their line on stderr.
#include <cinttypes>
#include <cstdio>

#include "brevian/netplay/psx_netplay.h"
#include "psxtool.h"

int cmd_netplay_config(int argc, char**) {
    if (argc) {
        std::fprintf(stderr, "usage: psxtool netplay-config\n");
        return 2;
    }
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    std::printf("enabled=%d\nlocal_slot=%d\nspectator=%d\nspectator_wire_slot=%d\nhost_spectates=%d\n"
                "port_map_valid=%d\n",
                c.enabled, c.local_slot, c.spectator, c.spectator_wire_slot, c.host_spectates, c.port_map_valid);
    std::printf("port_of_slot=");
    for (int i = 0; i < PSX_NETPLAY_MAX_SLOTS; i++) std::printf("%s%d", i ? "," : "", c.port_of_slot[i]);
    std::printf("\nslot_count=%d\nplayer_count=%d\noccupied_mask=%" PRIu32 "\ninput_player=%d\ninput_delay=%d\n"
                "input_prediction=%d\nforce_input_relay=%d\nforce_turn=%d\ntransport=%d\nrollback=%d\n"
                "guest_memcard=%d\nsession_id=%" PRIu32 "\nbind_hostport=%s\npeer_hostport=%s\n",
                c.slot_count, c.player_count, c.occupied_mask, c.input_player, c.input_delay, c.input_prediction,
                c.force_input_relay, c.force_turn, c.transport, c.rollback, c.guest_memcard, c.session_id,
                c.bind_hostport, c.peer_hostport);
    return 0;
}
