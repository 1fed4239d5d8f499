/*
 * Gives each unit test a folder of its own and makes it the current directory, so the file helpers
 * and the program can both use bare names. Scripted platform and program state are put back before
 * a test body runs. The builders return plain strings that reach the disk only through put, and
 * the locked wrappers bracket one program step each between hold_board and free_board.
 */
#include "board.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

void board::SetUp() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home_ = cwd;
    std::string base = (std::filesystem::temp_directory_path() / "velmar-unit-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the folder's name can be taken from base only after
    // this call.
    ASSERT_NE(mkdtemp(&base[0]), nullptr);
    folder_ = base;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    scripted::reset();
    reset_state();
}

void board::TearDown() {
    scripted::reset();
    // The way back comes before the removal, so that the process doesn't stand in a folder being
    // deleted.
    if (chdir(home_.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << home_;
    // With an error code passed, remove_all reports a failed removal there instead of throwing out
    // of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void board::put(const std::string &name, const std::string &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
}

std::string board::get(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool board::exists(const std::string &name) {
    return std::filesystem::exists(name);
}

void board::age(const std::string &name, int seconds) {
    timeval then[2];
    then[0].tv_sec = then[1].tv_sec = time(nullptr) - seconds;
    then[0].tv_usec = then[1].tv_usec = 0;
    ASSERT_EQ(utimes(name.c_str(), then), 0) << name;
}

void board::here() {
    text_copy(full_path, sizeof full_path, ".\\");
}

std::string board::door(const std::string &port, const std::string &first, const std::string &last,
                        const std::string &level) {
    return "THE NIGHT OWL BBS\n"
           "SYSOP\n"
           "NAME\n" +
           port + "\n" +
           "19200 BAUD,N,8,1\n"
           "0\n" +
           first + "\n" + last + "\n" +
           "Springfield\n"
           "0\n" +
           level + "\n";
}

std::string board::folder(uint8_t title_length, const std::string &title, uint8_t origin_length,
                          const std::string &origin, char pad) {
    std::string record(1, static_cast<char>(title_length));
    // Padding first and cutting afterwards gives exactly 40 bytes for a text of any length. The
    // length byte is stored as given, so a test can make it disagree with the text. A record is 1
    // + 40 + 25 + 1 + 61 = 128 bytes.
    record += (title + std::string(40, pad)).substr(0, 40);
    record += "UUUUUUUUUUUUUUUUUUUUUUUUU";
    record += static_cast<char>(origin_length);
    record += (origin + std::string(61, pad)).substr(0, 61);
    return record;
}

std::string board::folders(int count) {
    std::string file;
    for (int i = 0; i < count; ++i) {
        std::string title = "Area " + std::to_string(i);
        file += folder(static_cast<uint8_t>(title.size()), title, 10, "Old origin");
    }
    return file;
}

void board::usual_board() {
    put("VELMAR.CFG",
        "default Greetings from the night owls\n"
        "path .\n"
        "security 20\n");
    put("DORINFO1.DEF", door("COM2", "JOHN", "SMITH", "50"));
    // Four records and 196 more make 200; only the second has length bytes of 0.
    put("MESSAGES.RA", folder(7, "General", 10, "Old origin") + folder(0, "", 0, "") +
                           folder(5, "Files", 10, "Old origin") + folder(4, "Chat", 10, "Old origin") +
                           folders(196));
}

uint8_t board::locked_lookup() {
    hold_board(exit_setup);
    uint8_t found = match_user_name();
    free_board();
    return found;
}

void board::locked_rewrite(const char *line) {
    hold_board(exit_not_stored);
    update_user_data_file(line);
    free_board();
}

void board::locked_folders() {
    hold_board(exit_setup);
    apply_origin_line();
    free_board();
}
