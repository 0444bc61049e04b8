/*
 * Plays the host side of the controller port by moving guest time itself. The exchange writes a
 * byte, advances one byte time, reads the reply, then steps single cycles until the acknowledge
 * shows.
 */
#include "sio_driver.h"

#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"

void sio_driver_advance(uint64_t cycles) {
    while (cycles) {
        uint64_t step = sio_cycles_to_irq(0xFFu);
        if (step > cycles) step = cycles;
        // Keeps the step within the 32-bit argument of sio_advance.
        if (step > 0x7FFFFFFFu) step = 0x7FFFFFFFu;
        psx_cycle_count += step;
        sio_advance((uint32_t)step);
        cycles -= step;
    }
}

SioExchange sio_driver_exchange(const std::vector<uint8_t>& bytes, int slot) {
    SioExchange r;
    // A selection the caller already holds is kept, slot is then ignored, and one transfer can
    // span several calls.
    const bool selected_here = !(sio_peek_ctrl() & 0x0002);
    if (selected_here) sio_write(SIO_CTRL, 0x1003u | (slot ? 0x2000u : 0));
    for (uint8_t b : bytes) {
        sio_write(SIO_DATA, b);
        sio_driver_advance(SIO_BYTE_CYCLES);
        r.reply.push_back((uint8_t)sio_read(SIO_DATA));
        int acked = 0;
        for (int waited = 0; waited < 2000 && !acked;) {
            if ((g_i_stat & 0x80u) || (sio_peek_stat() & 0x0080)) {
                acked = 1;
                break;
            }
            sio_driver_advance(1);
            waited++;
        }
        if (acked) {
            g_i_stat &= ~0x80u;
            // ORing into the current CTRL keeps the selection.
            sio_write(SIO_CTRL, sio_peek_ctrl() | 0x0010u);
        }
        r.ack.push_back(acked);
    }
    if (selected_here) sio_write(SIO_CTRL, 0);
    return r;
}
