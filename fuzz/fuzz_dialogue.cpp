// The caller's keystrokes, any bytes at any moments, on the line or at the
// local keyboard, through the whole program in every mode. Whatever is typed:
// the run ends with 0 or with the time-out (11); the line carries every line
// end as carriage return and line feed and never a bare carriage return; a
// kept line is 10 to 60 printable characters, never begins with a blank and
// replaces the caller's line alone; no escape byte reaches the caller or the
// screen; the folders get the origin line to use; a time-out changes no file.
#include "../src/velmar.h"
#include "check.h"

namespace {

const char config[] = "default Greetings from the night owls\npath C:\\BBS\nsecurity 20\n";
const char data_name[] = "C:\\BBS\\VELMAR.DAT";
const char ra_name[] = "C:\\BBS\\MESSAGES.RA";
const char caller[] = "John Smith";
const char fallback[] = "Greetings from the night owls";
const char timed_out[] = "\r\n!!! Keyboard Timed out !!!\r\n";

// The data files a run may start with; the caller's stored line, if any,
// holds the origin below.
const char stored[] = "Smith's own origin line";
// 0: none; 1: the caller's line second of three; 2: no line of the caller's,
// a longer name and a last line without a line end; 3: a continuation piece
// that starts with the name, then the caller's line in capitals.
std::string data_file_of(int which) {
    switch (which) {
    case 1:
        return "Ann Other   Her line\r\nJohn Smith   Smith's own origin line\r\nZed Last   Last one\r\n";
    case 2:
        return "Ann Other   Her line\r\nJohn Smithson   Not him\r\n\r\nZed Last   Last one";
    case 3:
        return "Ann Other   " + std::string(187, 'x') +
               "John Smith   fake\nJOHN SMITH   Smith's own origin line\nLast   line without end";
    }
    return "";
}
// The line of the caller's in each data file; past the end: appended.
const size_t caller_lines[] = {0, 1, 4, 1};

std::string door(bool local, int level) {
    return std::string("BOARD\nSYSOP\nNAME\n") + (local ? "COM0" : "COM2") +
           " 2400\n0\n0\nJohn\nSmith\nCITY\nPHONE\n" + std::to_string(level) + "\n";
}

std::string folders() {
    std::string ra;
    for (int r = 0; r < 210; ++r) {
        std::string rec(128, static_cast<char>('a' + r % 26));
        rec[0] = static_cast<char>(r % 3 == 0 ? 0 : 1 + r % 40);
        rec[66] = static_cast<char>(r % 70);
        ra += rec;
    }
    return ra;
}

const char *const modes[] = {"update", "UPDATE", "apply", "now"};
int argc_of_run;
char *argv_of_run[3];

void program(void *) {
    velmar_main(argc_of_run, argv_of_run);
}

bool printable(const std::string &s) {
    for (char c : s) {
        if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::input in(data, size);
    uint8_t flags = in.byte();
    int which = flags & 3;
    bool has_data = which != 0;
    bool has_stored = which == 1 || which == 3;
    bool local = flags & 4;
    bool refused = flags & 8;
    int mode_index = (flags >> 4) & 3;
    bool update = mode_index < 2;

    fuzz::fresh();
    mem::put_file("VELMAR.CFG", config);
    mem::put_file("C:\\BBS\\DORINFO1.DEF", door(local, refused ? 5 : 50));
    std::string old_dat = data_file_of(which);
    if (has_data)
        mem::put_file(data_name, old_dat);
    std::string ra = folders();
    mem::put_file(ra_name, ra);
    mem::set_port(1);
    mem::set_local(local);
    uint32_t at = 0;
    while (in.left() >= 2) {
        uint8_t when = in.byte();
        uint8_t byte = in.byte();
        at += (when & 0x7f) * 50u;
        if (local || (when & 0x80))
            mem::key(at, byte);
        else
            mem::line(at, byte);
    }

    static char program_name[] = "VELMAR";
    static char mode_word[16];
    text_copy(mode_word, sizeof mode_word, modes[mode_index]);
    argv_of_run[0] = program_name;
    argv_of_run[1] = mode_word;
    argv_of_run[2] = nullptr;
    argc_of_run = 2;
    int code = mem::run(program, nullptr);

    fuzz::check_fields();
    mem::check(mem::open_files() == 0, "the program ended with a file open");
    mem::check(!mem::file("C:\\BBS\\VL557755.TMP") && !mem::file("VL557755.TMP"), "a work file was left");
    const std::string &sent = mem::line_sent();
    mem::check(sent.find('\x1b') == std::string::npos, "an escape byte reached the caller");
    mem::check(mem::screen().find('\x1b') == std::string::npos, "an escape byte reached the screen");
    if (local) {
        mem::check(sent.empty(), "a local call sent on the line");
    } else {
        for (size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] == '\r')
                mem::check(i + 1 < sent.size() && sent[i + 1] == '\n',
                           "a bare carriage return reached the caller");
            if (sent[i] == '\n')
                mem::check(i > 0 && sent[i - 1] == '\r', "a line feed reached the caller without its return");
        }
    }
    const std::string *dat = mem::file(data_name);
    const std::string &ra_now = *mem::file(ra_name);

    if (code == exit_not_stored) {
        mem::check(update && !refused, "a time-out where no line is read");
        mem::check(fuzz::ends_with(mem::screen(), "\n!!! Keyboard Timed out !!!\n"),
                   "a time-out without its message");
        mem::check(local || fuzz::ends_with(sent, timed_out), "the caller did not hear of the time-out");
        mem::check(has_data ? dat && *dat == old_dat : !dat, "a time-out changed the data file");
        mem::check(ra_now == ra, "a time-out changed MESSAGES.RA");
        return 0;
    }
    mem::check(code == exit_normal, "the program ended with a code other than 0 or 11");

    std::string origin = mode_index <= 2 && has_stored ? stored : fallback;
    if (refused && update) {
        mem::check(has_data ? dat && *dat == old_dat : !dat, "a refused caller changed the data file");
        mem::check(ra_now == ra, "a refused caller changed MESSAGES.RA");
        return 0;
    }

    bool changed = has_data ? !dat || *dat != old_dat : dat != nullptr;
    if (changed) {
        mem::check(update, "a run without the dialogue changed the data file");
        std::vector<fuzz::text_line> before = fuzz::reader_lines(old_dat);
        std::vector<fuzz::text_line> after = fuzz::reader_lines(*dat);
        size_t caller_line = caller_lines[which];
        mem::check(after.size() == before.size() + (caller_line == before.size()),
                   "the rewrite lost or added lines");
        std::string prefix = std::string(caller) + "   ";
        mem::check(fuzz::starts_with(after[caller_line].text, prefix),
                   "the kept line is not under the caller's name");
        std::string kept = after[caller_line].text.substr(prefix.size());
        mem::check(kept.size() >= 10 && kept.size() <= 60, "a kept line of the wrong length");
        mem::check(printable(kept), "a kept line holds a control byte");
        mem::check(kept[0] != ' ', "a kept line begins with a blank");
        mem::check(kept == origin_to_use, "the kept line is not the origin line to use");
        for (size_t i = 0; i < before.size(); ++i) {
            if (i != caller_line)
                mem::check(after[i].text == before[i].text, "the rewrite changed another caller's line");
        }
        origin = kept;
    }
    mem::check(origin == origin_to_use, "the folders got another origin line than the one to use");
    size_t length = origin.size() < 61 ? origin.size() : 61;
    for (size_t r = 0; r < ra.size() / 128; ++r) {
        std::string before = ra.substr(r * 128, 128);
        std::string after = ra_now.substr(r * 128, 128);
        std::string expected = before;
        if (r < 200 && before[0] != 0) {
            expected[66] = static_cast<char>(length);
            expected.replace(67, length, origin.substr(0, length));
        }
        mem::check(after == expected, "a folder record is not as the writer must leave it");
    }
    mem::check(
        fuzz::ends_with(mem::screen(), " folders\n") || fuzz::ends_with(mem::screen(), " as they were\n"),
        "the run did not end with the folder count");
    return 0;
}
