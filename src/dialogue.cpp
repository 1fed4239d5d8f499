// The origin dialogue: the caller sees their line, may create or change it,
// and a kept line becomes the origin to use and is stored.
#include "velmar.h"

namespace {

const int16_t answer_capacity = 10;
const int16_t entry_capacity = longest_line + 1;
const size_t shortest_line = 10;

const char has_line_1[] = "\n\nYour origin line is:\n   '";
const char has_line_2[] = "'\n\nWould you like to change it? ";
// Texts that follow one another go in one print_buffer: the same bytes, in
// fewer calls of VELMAR.COM.
const char no_line[] =
    "\n\nYou have no origin line.\n\n"
    "Would you like to create one? ";
const char entry[] =
    "\n\nEnter new origin line:\n"
    "Must be from 10 to 60 characters in length:\n   :";
const char confirm_1[] = "\n\nI have '";
const char confirm_2[] =
    "'\n"
    "\n\nShould I (K)eep, (T)ry again, (Q)uit: ";

// The caller kept a line in the dialogue last run.
bool kept;

// Asks the opening question until the answer is Y (true) or N (false).
bool wants_line(uint8_t found) {
    char input_buffer[101];
    for (;;) {
        if (found) {
            print_buffer(has_line_1);
            // A text from a file, as the log shows it: no control byte of
            // it reaches the caller's terminal or the local screen.
            char line[text_field];
            size_t i = 0;
            for (; origin_to_use[i]; ++i)
                line[i] = shown(origin_to_use[i]);
            line[i] = '\0';
            print_buffer(line);
            print_buffer(has_line_2);
        } else {
            print_buffer(no_line);
        }
        input(input_buffer, answer_capacity);
        char answer = upper_case(input_buffer[0]);
        if (answer == 'N')
            return false;
        if (answer == 'Y')
            return true;
    }
}

}  // namespace

void allow_change_addition_of_origin(uint8_t found) {
    kept = false;
    if (!wants_line(found))
        return;
    char new_origin_line[101];
    char input_buffer[101];
    for (;;) {
        print_buffer(entry);
        input(new_origin_line, entry_capacity, true);
        if (text_length(new_origin_line) < shortest_line)
            return;
        for (;;) {
            print_buffer(confirm_1);
            print_buffer(new_origin_line);
            print_buffer(confirm_2);
            input(input_buffer, answer_capacity);
            char answer = upper_case(input_buffer[0]);
            if (answer == 'Q')
                return;
            if (answer == 'T')
                break;
            if (answer == 'K') {
                text_copy(origin_to_use, sizeof origin_to_use, new_origin_line);
                // The stretch after the last answer, from the rewrite
                // through the folder pass to the end: handed over to the
                // driver, held (line_kept).
                hold_board(exit_not_stored);
                update_user_data_file(new_origin_line);
                kept = true;
                return;
            }
        }
    }
}

bool line_kept() {
    return kept;
}
