// Driving the controller port from the host side (tools and tests).
#pragma once

#include <cstdint>
#include <vector>

// Port register addresses.
constexpr uint32_t SIO_DATA = 0x1F801040u, SIO_STAT = 0x1F801044u, SIO_MODE = 0x1F801048u, SIO_CTRL = 0x1F80104Au,
                   SIO_BAUD = 0x1F80104Eu;

// Advances guest time by `cycles`, stepping the port to each of its events
// on the way as the core's device service does.
void sio_driver_advance(uint64_t cycles);

// The bytes' replies and, per byte, whether the device acknowledged it.
struct SioExchange {
    std::vector<uint8_t> reply;
    std::vector<int> ack;
};

// Sends the bytes as the BIOS's pad and card driver does: selects the slot
// (TX enable, select, ACK-interrupt enable) unless a selection is already
// made, and for every byte writes it, waits for the reply, reads it and waits
// up to 2,000 cycles for the acknowledge; an acknowledge's IRQ7 is cleared in
// I_STAT and acknowledged in CTRL. Every byte is sent, acknowledged or not.
// A selection made here is dropped at the end.
SioExchange sio_driver_exchange(const std::vector<uint8_t>& bytes, int slot);
