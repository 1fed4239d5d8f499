// The caller's serial port through the BIOS serial service, interrupt 14h,
// by port index (0 is COM1). A FOSSIL driver answers the same functions, for
// ports beyond COM4 too. The port is never initialised: the board has set it
// up, and its speed and framing stay as they are.
//
// A send that the service answers with its time-out bit means that the line
// is gone (the caller hung up): each further send would wait about a second
// for it. From then on nothing is sent and nothing is waiting, for the rest
// of the run; the local screen still gets everything.
//
// A port that the service does not have (the door file names the wrong
// one) answers nothing, which its status shows: a send to it fails as one to
// a line that is gone, since the send itself would never say so, and no byte
// is ever waiting on it, though its status as it stands would claim one.
#include "../platform.h"
#include "input_seen.h"
#include "services.h"

namespace {

const uint16_t timed_out = 0x8000;  // bit 7 of the line status in AH
bool line_gone;

bool no_port(uint16_t status) {
    return status == dos::serial_unanswered;
}

bool gone(int16_t port) {
    return line_gone || no_port(dos::serial_status(static_cast<uint16_t>(port)));
}

}  // namespace

bool plat_com_send(int16_t port, uint8_t byte) {
    if (gone(port))
        return false;
    if (dos::serial_send(static_cast<uint16_t>(port), byte) & timed_out)
        line_gone = true;
    return !line_gone;
}

uint8_t plat_com_receive(int16_t port) {
    if (gone(port))
        return 0;
    return static_cast<uint8_t>(dos::serial_receive(static_cast<uint16_t>(port)));
}

uint16_t plat_com_status(int16_t port) {
    if (line_gone)
        return 0;
    uint16_t status = dos::serial_status(static_cast<uint16_t>(port));
    if (no_port(status))
        return plat_no_port;
    if (status & plat_data_ready)
        dos_input_seen();
    return status;
}
