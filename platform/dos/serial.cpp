// The caller's serial port through the BIOS serial service, interrupt 14h,
// by port index (0 is COM1). A FOSSIL driver answers the same functions, for
// ports beyond COM4 too. The port is never initialised: the board has set it
// up, and its speed and framing stay as they are.
#include "../platform.h"
#include "services.h"

void plat_com_send(int16_t port, uint8_t byte) {
    dos::serial_send(static_cast<uint16_t>(port), byte);
}

uint8_t plat_com_receive(int16_t port) {
    return static_cast<uint8_t>(dos::serial_receive(static_cast<uint16_t>(port)));
}

uint16_t plat_com_status(int16_t port) {
    return dos::serial_status(static_cast<uint16_t>(port));
}
