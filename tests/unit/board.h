// The fixture of every unit test: a fresh folder per test as the current
// directory, the scripted platform reset, and small builders for the board's
// files. The builders only lay out test data; they hold none of the logic
// under test.
#ifndef VELMAR_TEST_BOARD_H
#define VELMAR_TEST_BOARD_H

#include <gtest/gtest.h>

#include <string>

#include "../../src/velmar.h"
#include "../scripted/scripted.h"

// Which replacement of the data file this test binary links: true for the
// one that renames the old file aside first (the DOS program's).
extern const bool replace_renames_aside;

// Names each case of a table by its name member.
template <class T>
std::string case_name(const testing::TestParamInfo<T> &p) {
    return p.param.name;
}

class board : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Files in the test's folder, byte for byte.
    static void put(const std::string &name, const std::string &bytes);
    static std::string get(const std::string &name);
    static bool exists(const std::string &name);
    // Sets the file's time stamp seconds into the past.
    static void age(const std::string &name, int seconds);

    // Sets full_path to the test's folder as the configuration would.
    static void here();

    // A door file of eleven lines with the given port line, names and level
    // (each without its line end).
    static std::string door(const std::string &port, const std::string &first, const std::string &last,
                            const std::string &level);
    // A folder record: the title's length byte and 40 bytes, 25 unknown
    // bytes, the origin's length byte and 61 bytes. Short texts are padded
    // with pad.
    static std::string folder(uint8_t title_length, const std::string &title, uint8_t origin_length,
                              const std::string &origin, char pad = '.');
    // count folder records, every one used, with the title "Area n" and the
    // origin "Old origin".
    static std::string folders(int count);

    // The lookup, the rewrite and the folder pass as the program runs them:
    // each inside a stretch of the board's lock, taken and given back around
    // it as the driver and the dialogue do (the steps themselves only check
    // it). Call them inside scripted::call.
    static uint8_t locked_lookup();
    static void locked_rewrite(const char *line);
    static void locked_folders();

    // The usual board: configuration (default origin "Greetings from the
    // night owls", path ".", security 20), a door file for COM2, JOHN SMITH,
    // level 50, and MESSAGES.RA of three used folders and one unused.
    static void usual_board();

private:
    std::string home_;
    std::string folder_;
};

#endif
