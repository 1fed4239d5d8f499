// The driver: the start-up steps in their fixed order, the run mode chosen by
// the first argument, the security gate of the update mode, and the end.
//
// The stretches that hold the board's lock. It is held only while no caller
// thinks; takings nest, and the lock goes back with the outermost.
// - Without an update: one stretch from the lookup to the end, taken here
//   before the lookup.
// - An update: the lookup alone, before the dialogue; then, once the last
//   answer is given, one stretch to the end: taken by the dialogue when a
//   line is kept (the rewrite and the folder pass under one taking), else
//   here before the folder pass.
// - Each long stretch ends in finish, which writes the log line while it
//   holds and then gives back whatever is held, on every way out.
// The lookup, the rewrite, the folder pass and the log line take the lock
// for their own work too and give that back where they took it (hold_board
// and free_board, in pairs), so that each holds it when it runs alone, as the
// tests run them; inside a stretch those takings only count. Such a pair is
// the outermost only for the lookup of an update, and for the log line of a
// run that holds nothing at its end (an update that the security level
// refuses).
#include "velmar.h"

#include "../platform/platform.h"

namespace {

const char banner[] = "\n\nVelmar Version 1.0. \n";
const char refusal_1[] = "Your security level doesn't allow updates ";
const char refusal_2[] = "to your origin line.\n";
const uint16_t refusal_pause = 200;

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
    // The stretch without an update, to the end.
    if (!update)
        hold_board(exit_setup);
    uint8_t found = match_user_name();

    if (update) {
        print_buffer(banner);
        if (security_value >= allowed_security) {
            allow_change_addition_of_origin(found);
            if (log_empty())
                log_note("line left as it was");
            // The stretch after an update's last answer (held already when a
            // line was kept), to the end.
            hold_board(exit_setup);
            apply_origin_line();
        } else {
            print_buffer(refusal_1);
            print_buffer(refusal_2);
            note_refused_update();
            plat_pause(refusal_pause);
        }
    } else if (apply) {
        log_note(found ? "own line" : "default line");
        apply_origin_line();
    } else {
        text_copy(origin_to_use, sizeof origin_to_use, default_origin);
        log_note("default line");
        apply_origin_line();
    }
    finish(exit_normal);
}
