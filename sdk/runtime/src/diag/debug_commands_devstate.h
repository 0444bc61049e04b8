// Debug command handlers: device state snapshots and history rings of the
// vertical blank, CD-ROM, DMA, SPU and audio taps.
#ifndef BREVIAN_DEBUG_COMMANDS_DEVSTATE_H
#define BREVIAN_DEBUG_COMMANDS_DEVSTATE_H

void handle_vblank_rate(int id, const char* json);
void handle_cycles_to_next_event(int id, const char* json);
void handle_cdrom_state(int id, const char* json);
void handle_cdrom_sector_dump(int id, const char* json);
void handle_cdrom_sector_history(int id, const char* json);
void handle_cdrom_command_history(int id, const char* json);
void handle_dma_state(int id, const char* json);
void handle_dma_cdrom_history(int id, const char* json);
void handle_spu_status(int id, const char* json);
void handle_spu_voices(int id, const char* json);
void handle_audio_stats(int id, const char* json);

#endif
