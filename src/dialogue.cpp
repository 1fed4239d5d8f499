// The origin dialogue: the caller sees their line, may create or change it,
// and a kept line becomes the origin to use and is stored.
#include "velmar.h"

namespace {

const int16_t answer_capacity = 10;
const int16_t entry_capacity = longest_line + 1;
const size_t shortest_line = 10;

const char has_line_1[] = "\n\nYour origin line is:\n   '";
const char has_line_2[] = "'\n\nWould you like to change it? ";
const char no_line_1[] = "\n\nYou have no origin line.\n\n";
const char no_line_2[] = "Would you like to create one? ";
const char entry_1[] = "\n\nEnter new origin line:\n";
const char entry_2[] = "Must be from 10 to 60 characters in length:\n   :";
const char confirm_1[] = "\n\nI have '";
const char confirm_2[] = "'\n";
const char confirm_3[] = "\n\nShould I (K)eep, (T)ry again, (Q)uit: ";

// The caller kept a line in the dialogue last run.
bool kept;

// Sends a text that comes from a file (the stored line) as shown gives it,
// a byte at a time: a control byte in it steers neither the caller's
// terminal nor the local screen.
void print_shown(const char *text) {
    char piece[2] = {'\0', '\0'};
    for (; *text; ++text) {
        piece[0] = shown(*text);
        print_buffer(piece);
    }
}

// Asks the opening question until the answer is Y (true) or N (false).
bool wants_line(uint8_t found) {
    char input_buffer[101];
    for (;;) {
        if (found) {
            print_buffer(has_line_1);
            print_shown(origin_to_use);
            print_buffer(has_line_2);
        } else {
            print_buffer(no_line_1);
            print_buffer(no_line_2);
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
        print_buffer(entry_1);
        print_buffer(entry_2);
        input(new_origin_line, entry_capacity, true);
        if (text_length(new_origin_line) < shortest_line)
            return;
        for (;;) {
            print_buffer(confirm_1);
            print_buffer(new_origin_line);
            print_buffer(confirm_2);
            print_buffer(confirm_3);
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
                hold_board(exit_timeout);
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
