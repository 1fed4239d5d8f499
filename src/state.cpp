// The program state, defined once, and the file names built from it.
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

void build_name(char *name, const char *base) {
    text_copy(name, name_field, full_path);
    text_append(name, name_field, base);
}
