// The program put back as a run finds it, for the tests and the fuzz
// harnesses that run it many times in one process: above every part whose
// state it resets, so that the state itself depends on none of them.
#include "velmar.h"

void reset_state() {
    full_path[0] = '\0';
    default_origin[0] = '\0';
    door_file[0] = '\0';
    log_file[0] = '\0';
    allowed_security = 0;
    com_assignment = 0;
    user_name[0] = '\0';
    security_value = 0;
    local_mode = 0;
    user_count = 0;
    origin_to_use[0] = '\0';
    board_reset();
    log_reset();
    link_reset();
    uint8_t *record = reinterpret_cast<uint8_t *>(&MRA);
    for (size_t i = 0; i < sizeof MRA; ++i)
        record[i] = 0;
}
