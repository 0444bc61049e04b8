/* CD audio into the SPU's CD input from a bare-metal program that polls the
 * controller: an XA-ADPCM stream (MUSIC.XA at sector 1000, file 1 channel 0
 * among filler channels) read with Setmode 0xC8 (double speed, XA on, file
 * filter), Setfilter and ReadS, then CD-DA track 2 with Play and position
 * reports (Setmode 0x05). Vertical blanks pace the playback; the WAV of the
 * run holds both tones. */
#include "cd_poll.h"

#define SPU(o) (*(volatile uint16_t*)(0xBF801C00u + (o)))
#define I_STAT (*(volatile uint32_t*)0xBF801070u)

enum { kXaBlanks = 27, kCddaBlanks = 27 };

static int no_blanks;
static uint32_t reports, bad_reports;

/* n vertical blanks, answering what the controller raises meanwhile: INT1
 * position reports during CD-DA play are counted and checked (track 02,
 * index 01). Gives up for good when no blank comes. */
static void run_blanks(int n) {
    for (int i = 0; i < n && !no_blanks; i++) {
        I_STAT = ~1u;
        uint32_t spin = 0;
        while (!(I_STAT & 1u) && spin < 400000u) {
            spin++;
            CD_REG(0) = 1;
            const uint8_t f = CD_REG(3) & 7;
            if (!f) continue;
            read_response();
            ack();
            if (f == 1) {
                reports++;
                if (resp_n != 8 || resp[1] != 0x02 || resp[2] != 0x01) bad_reports++;
            }
        }
        if (!(I_STAT & 1u)) no_blanks = 1;
    }
}

int main(void) {
    /* On, unmuted, CD input on; IRQ 9 armed on an address nothing touches,
     * which has the audio rendered every sample's worth of cycles instead
     * of once a frame. */
    SPU(0x1A4) = 0xFFFF;
    SPU(0x1AA) = 0xC041;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1B0) = 0x7FFF;
    SPU(0x1B2) = 0x7FFF;
    /* The controller's mix: left to left, right to right, applied. */
    CD_REG(0) = 2;
    CD_REG(2) = 0x80;
    CD_REG(3) = 0x00;
    CD_REG(0) = 3;
    CD_REG(1) = 0x80;
    CD_REG(2) = 0x00;
    CD_REG(3) = 0x20;
    CD_REG(0) = 0;

    simple(1, 0x01, 0, 0);
    const uint8_t mode_xa = 0xC8;
    simple(2, 0x0E, &mode_xa, 1);
    const uint8_t filter[2] = {1, 0};
    simple(3, 0x0D, filter, 2);
    const uint8_t loc[3] = {0x00, 0x15, 0x25}; /* sector 1000 */
    simple(4, 0x02, loc, 3);
    simple(5, 0x1B, 0, 0);
    run_blanks(kXaBlanks);
    brv_check(6, reports, 0); /* audio sectors raise no data interrupts */
    simple(7, 0x09, 0, 0);
    brv_check(8, wait_int(), 2);
    read_response();
    ack();

    const uint8_t mode_da = 0x05;
    simple(9, 0x0E, &mode_da, 1);
    const uint8_t track = 0x02;
    simple(10, 0x03, &track, 1);
    run_blanks(kCddaBlanks);
    brv_check(11, reports > 0, 1);
    brv_check(12, bad_reports, 0);
    simple(13, 0x09, 0, 0);
    brv_check(14, wait_int(), 2);
    read_response();
    ack();
    brv_check(15, no_blanks, 0);
    return 0;
}
