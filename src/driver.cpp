// The driver: the start-up steps in their fixed order, the run mode chosen by
// the first argument, the security gate of the update mode, and the end.
//
// Which stretches of the board's lock the driver takes and gives back, and
// why it is never held while a caller thinks: the lock's page, src/lock.cpp.
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const char banner[] = "\n\nVelmar Version 1.0. \n";
const char refusal_1[] = "Your security level doesn't allow updates ";
const char refusal_2[] = "to your origin line.\n";
const uint16_t refusal_pause = 200;

// A run that needs no caller, on a port that is not there, has no caller's
// line to write to nor to lose: it goes on as a local one.
void without_absent_port() {
    if (!local_mode && plat_com_status(com_assignment) == plat_no_port)
        local_mode = 1;
}

}  // namespace

int main(int argc, char **argv) {
    plat_start();
    // Only the first six characters can choose the mode, so a longer
    // argument is held cut to the field. The mode is chosen after the
    // lookup; the log knows it from the start.
    char option[text_field];
    text_copy(option, sizeof option, argc > 1 ? argv[1] : "");
    bool update = keyword_match(option, "update", 6);
    bool apply = !update && keyword_match(option, "apply", 5);
    log_mode(update ? "update" : apply ? "apply" : "default");

    plat_clear_screen();
    extract_configuration();
    log_setup_done();
    local_mode = extract_door_file();
    log_caller_known();
    if (update && !local_mode)
        check_port();
    // The lookup only reads: it runs while the lock's mark waits to be read
    // back. A run whose mark did not survive (a racer's create-new was not
    // exclusive) waits for the lock again and looks up again. The look for
    // files of one name in two cases runs under the lock too: a folder listed
    // while another node renames its work file into place can show a name
    // twice.
    uint8_t found;
    do {
        user_count = 0;
        hold_board(exit_setup, true);
        check_board();
        found = match_user_name();
    } while (!board_check_confirmed());

    if (update) {
        // What the end of the call needs, looked at before the caller is
        // asked anything whose answer could then not be kept. A refused
        // caller is asked nothing and needs nothing.
        if (security_value >= allowed_security) {
            check_data_file();
            check_folders();
        }
        free_board();
        print_buffer(banner);
        if (security_value >= allowed_security) {
            allow_change_addition_of_origin(found);
            if (!line_kept()) {
                log_note("line left as it was");
                hold_board(exit_setup);
            }
            apply_origin_line();
        } else {
            print_buffer(refusal_1);
            print_buffer(refusal_2);
            note_refused_update();
            plat_pause(refusal_pause);
        }
    } else if (apply) {
        log_note(found ? "own line" : "default line");
        without_absent_port();
        apply_origin_line();
    } else {
        text_copy(origin_to_use, sizeof origin_to_use, default_origin);
        log_note("default line");
        without_absent_port();
        apply_origin_line();
    }
    finish(exit_normal);
}
