// The caller's serial port through the BIOS serial service, interrupt 14h,
// by port index (0 is COM1). A FOSSIL driver answers the same functions, for
// ports beyond COM4 too. The port is never initialised: the board has set it
// up, and its speed and framing stay as they are.
//
// A send that the service answers with its time-out bit means that the line
// is gone (the caller hung up): each further send would wait about a second
// for it. From then on nothing is sent and nothing is waiting, for the rest
// of the run; the local screen still gets everything.
#include "../platform.h"
#include "input_seen.h"
#include "services.h"

namespace {

const uint16_t timed_out = 0x8000;  // bit 7 of the line status in AH

bool line_gone;

}  // namespace

bool plat_com_send(int16_t port, uint8_t byte) {
    if (!line_gone && (dos::serial_send(static_cast<uint16_t>(port), byte) & timed_out))
        line_gone = true;
    return !line_gone;
}

uint8_t plat_com_receive(int16_t port) {
    if (line_gone)
        return 0;
    return static_cast<uint8_t>(dos::serial_receive(static_cast<uint16_t>(port)));
}

uint16_t plat_com_status(int16_t port) {
    if (line_gone)
        return 0;
    uint16_t status = dos::serial_status(static_cast<uint16_t>(port));
    if (status & plat_data_ready)
        dos_input_seen();
    return status;
}
