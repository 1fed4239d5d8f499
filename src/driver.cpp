// The driver: the start-up steps in their fixed order, the run mode chosen by
// the first argument, the security gate of the update mode, and the end.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const char banner[] = "\n\nVelmar Version 1.0. \n";
const char refusal_1[] = "Your security level doesn't allow updates ";
const char refusal_2[] = "to your origin line.\n";
const uint16_t refusal_pause = 200;

}  // namespace

int main(int argc, char **argv) {
    plat_clear_screen();
    extract_configuration();
    local_mode = extract_door_file();
    uint8_t found = match_user_name();

    // Only the first six characters can choose the mode, so a longer
    // argument is held cut to the field.
    char option[text_field];
    text_copy(option, sizeof option, argc > 1 ? argv[1] : "");

    if (keyword_match(option, "update", 6)) {
        print_buffer(banner);
        if (security_value >= allowed_security) {
            allow_change_addition_of_origin(found);
            apply_origin_line();
        } else {
            print_buffer(refusal_1);
            print_buffer(refusal_2);
            plat_pause(refusal_pause);
        }
    } else if (keyword_match(option, "apply", 5)) {
        apply_origin_line();
    } else {
        text_copy(origin_to_use, sizeof origin_to_use, default_origin);
        apply_origin_line();
    }
    finish(exit_normal);
}
