#include "velmar.h"

char full_path[text_field];
char default_origin[text_field];
char door_file[text_field];
char log_file[text_field];
int32_t allowed_security;
int16_t com_assignment;
char user_name[text_field];
int32_t security_value;
uint8_t local_mode;
int32_t user_count;
char origin_to_use[text_field];
Messages_RA MRA;
uint8_t line_return;
uint8_t line_said;

void build_name(char *name, const char *base) {
    text_copy(name, name_field, full_path);
    text_append(name, name_field, base);
}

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
    line_return = 0;
    line_said = 0;
    uint8_t *record = reinterpret_cast<uint8_t *>(&MRA);
    for (size_t i = 0; i < sizeof MRA; ++i)
        record[i] = 0;
}
