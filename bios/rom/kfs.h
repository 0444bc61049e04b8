/* The kernel's disc, file and device parts: what they call each other by. */
#ifndef OPENBIOS_KFS_H
#define OPENBIOS_KFS_H

#include <stdint.h>

#include "kernel.h"

/* The CD-ROM driver, the ISO9660 reader and the loader run from ROM; the
 * kernel in RAM reaches them by long calls. */
#define K_ROM __attribute__((long_call))

/* cd_drive.c */
extern uint8_t k_sector_buf[2048];
K_ROM int k_cd_init(void);
K_ROM int k_cd_read(uint32_t lbn, uint32_t count, void* dst);
K_ROM void k_cd_install_events(void);
K_ROM uint32_t k_cd_last_stat(void);
K_ROM int k_cd_get_status(void);

/* iso.c: names are relative to the device ("\DIR\NAME.EXT;1", or relative
 * to the current directory without the leading '\'). Results: 1 found,
 * 0 not found, -1 the disc could not be read or its file system is bad. */
typedef struct IsoFile {
    uint32_t lbn, size;
    uint32_t is_dir;
    char name[32];
} IsoFile;
#define ISO_PT_MAX 0x800u      /* bytes of path table kept */
#define ISO_DIR_MAX_SECTORS 64u /* sectors of one directory walked */
K_ROM void k_iso_forget(void);
K_ROM int k_iso_mount(void);
K_ROM uint32_t k_iso_disc_id(void);
K_ROM int k_iso_lookup(const char* path, IsoFile* out);
K_ROM int k_iso_chdir(const char* path);
K_ROM int k_iso_first(const char* pattern, IsoFile* out);
K_ROM int k_iso_next(IsoFile* out);
K_ROM int k_name_match(const char* pat, uint32_t plen, const char* name, uint32_t nlen);

/* kernel.c */
int k_sys_enq_int_rp(uint32_t prio, ChainElem* elem);
int k_sys_deq_int_rp(uint32_t prio, ChainElem* elem);
void k_deliver_event(uint32_t cls, uint32_t spec);
uint32_t k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int k_enable_event(uint32_t ev);
int k_close_event_of(uint32_t ev, uint32_t cls, uint32_t spec);
void k_puts(const char* s);
void k_set_conf(uint32_t num_evcb, uint32_t num_tcb, uint32_t stacktop);
int k_conf_fits(uint32_t num_evcb, uint32_t num_tcb);
void k_system_error(void);
uint32_t* k_get_b0_table(void);

/* file.c: file and device control blocks, and the direntry of firstfile. */
extern uint32_t k_errno;
typedef struct Fcb {
    uint32_t status, port, taddr, tlen, pos, flags, error, dcb, size, first, number;
} Fcb;

typedef struct DirEntry {
    char name[20];
    uint32_t attr, size, next, first, reserved;
} DirEntry;

typedef struct Dcb {
    const char* name;
    uint32_t flags, sector, long_name;
    uint32_t init, open, in_out, close, ioctl, read, write, erase, undelete, firstfile, nextfile, format, chdir,
        rename, remove, test;
} Dcb;

int k_add_drv(const Dcb* t);
uint32_t k_get_card_find_mode(void);
void k_install_devices(uint32_t ttyflag);

/* card.c */
extern const Dcb card_dcb;

/* boot.c */
__attribute__((noreturn)) void k_boot_stop(void);
__attribute__((noreturn)) void k_boot_returned(void);

#endif
