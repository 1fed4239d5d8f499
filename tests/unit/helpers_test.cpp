// The shared helpers that carry logic: keyword match, number reading, value
// taking, the byte classes, line ends, the bounded copy and the formatting of messages.
#include <string>

#include "board.h"

namespace {

struct keyword_case {
    const char *name;
    const char *text;
    const char *word;
    // Number of leading characters compared. Text beyond it plays no part, and 0 matches whatever
    // the text holds.
    size_t n;
    bool match;
};

// GoogleTest finds this overload by the argument's type and calls it when it reports a parameter,
// so a failure shows the name of the case instead of a dump of the struct's bytes.
void PrintTo(const keyword_case &c, std::ostream *os) {
    *os << c.name;
}

// The match is a prefix test: with n = 6 "updates" matches "update", while "upd" fails because it
// ends inside the compared part. Only ASCII letters are folded. "[" and "{", like \xe9 and \xc9,
// differ by 0x20 just as the two cases of a letter do, yet must stay different.
const keyword_case keyword_cases[] = {
    {"same_case", "update", "update", 6, true},     {"upper_text", "UPDATE", "update", 6, true},
    {"mixed_text", "Update", "update", 6, true},    {"longer_text", "updates", "update", 6, true},
    {"text_ends_early", "upd", "update", 6, false}, {"empty_text", "", "path", 4, false},
    {"other_letter", "apply", "apple", 5, false},   {"only_prefix_compared", "applyall", "apply", 5, true},
    {"brackets_not_folded", "[", "{", 1, false},    {"high_bytes_not_folded", "\xe9", "\xc9", 1, false},
    {"no_characters", "anything", "path", 0, true},
};

class keyword : public testing::TestWithParam<keyword_case> {};

TEST_P(keyword, matches) {
    const keyword_case &c = GetParam();
    EXPECT_EQ(keyword_match(c.text, c.word, c.n), c.match);
}

// The last argument makes the name of each test. GoogleTest needs these names to be unique within
// the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(helpers, keyword, testing::ValuesIn(keyword_cases), case_name<keyword_case>);

struct number_case {
    const char *name;
    const char *text;
    int32_t value;
    const char *rest;  // what *end points at
};

void PrintTo(const number_case &c, std::ostream *os) {
    *os << c.name;
}

// Values wrap modulo 2^32 into a signed result: 99999999999 less 23 times 4294967296 leaves
// 1215752191. One sign is consumed even when no digit follows, so "- 5" gives 0 and leaves " 5".
// The smallest value is written as a subtraction because 2147483648 does not fit an int before the
// minus is applied.
const number_case number_cases[] = {
    {"plain", "42", 42, ""},
    {"white_space_first", " \t\n\v\f\r17x", 17, "x"},
    {"minus", "-5", -5, ""},
    {"plus", "+7", 7, ""},
    {"words_after", "20 levels", 20, " levels"},
    {"no_digits", "abc", 0, "abc"},
    {"empty", "", 0, ""},
    {"sign_alone", "-", 0, ""},
    {"space_after_sign", "- 5", 0, " 5"},
    {"two_signs", "+-5", 0, "-5"},
    {"underscore", "_level 20", 0, "_level 20"},
    {"largest", "2147483647", 2147483647, ""},
    {"wraps_to_smallest", "2147483648", -2147483647 - 1, ""},
    {"smallest", "-2147483648", -2147483647 - 1, ""},
    {"all_ones", "4294967295", -1, ""},
    {"wraps_to_zero", "4294967296", 0, ""},
    {"low_32_bits", "99999999999", 1215752191, ""},
    {"leading_zeros", "007", 7, ""},
};

class number : public testing::TestWithParam<number_case> {};

TEST_P(number, reads) {
    const number_case &c = GetParam();
    // Starts as null so that a call which never sets it fails the comparison below, even where the
    // expected rest is empty.
    const char *end = nullptr;
    EXPECT_EQ(read_number(c.text, &end), c.value);
    EXPECT_STREQ(end, c.rest);
}

INSTANTIATE_TEST_SUITE_P(helpers, number, testing::ValuesIn(number_cases), case_name<number_case>);

struct value_case {
    const char *name;
    const char *text;
    // Length of the keyword to step over. The word is not checked for its end, so 7 on "defaults
    // X" leaves "s X".
    size_t n;
    // Size of the field with its terminator: 5 keeps the four characters "abcd". It must not
    // exceed the 201 bytes of the buffer in the test.
    size_t size;
    const char *value;
};

void PrintTo(const value_case &c, std::ostream *os) {
    *os << c.name;
}

const value_case value_cases[] = {
    {"line_end_dropped", "default   Greetings\n", 7, 201, "Greetings"},
    {"no_separator", "pathD:\\BOARD\n", 4, 201, "D:\\BOARD"},
    {"rest_of_longer_word", "defaults X\n", 7, 201, "s X"},
    {"trailing_blanks_kept", "default two  \n", 7, 201, "two  "},
    {"nothing_follows", "default\n", 7, 201, ""},
    {"only_blanks_follow", "default   \n", 7, 201, ""},
    // A last line without a line end keeps its last character.
    {"no_line_end", "default X", 7, 201, "X"},
    {"no_line_end_long", "default Greetings", 7, 201, "Greetings"},
    {"high_byte_kept", "default \xe9t\xe9\n", 7, 201, "\xe9t\xe9"},
    // Cut to the field: what is cut off is not a line end, so nothing more
    // goes.
    {"cut_to_field", "default abcdefgh\n", 7, 5, "abcd"},
};

class value : public testing::TestWithParam<value_case> {};

TEST_P(value, takes) {
    const value_case &c = GetParam();
    // The old text makes the empty cases count: a call that wrote nothing would leave "junk" and
    // fail.
    char field[201] = "junk";
    take_value(field, c.size, c.text, c.n);
    EXPECT_STREQ(field, c.value);
}

INSTANTIATE_TEST_SUITE_P(helpers, value, testing::ValuesIn(value_cases), case_name<value_case>);

TEST(helpers, copy_is_bounded_and_says_when_it_cut) {
    char field[4] = "xyz";
    EXPECT_TRUE(text_copy(field, sizeof field, "abc"));
    EXPECT_STREQ(field, "abc");
    EXPECT_FALSE(text_copy(field, sizeof field, "abcd"));
    EXPECT_STREQ(field, "abc");
    EXPECT_TRUE(text_copy(field, sizeof field, ""));
    EXPECT_STREQ(field, "");

    // Seven characters and the literal's own terminator fill the 8 bytes exactly.
    char guarded[8] = "ab\0\0\0\0\0";
    guarded[4] = '#';  // past the field of 4 bytes
    // Two of the 4 bytes are taken and one is kept for the terminator, so only "c" fits and the
    // result reports the cut.
    EXPECT_FALSE(text_append(guarded, 4, "cdef"));
    EXPECT_STREQ(guarded, "abc");
    EXPECT_EQ(guarded[4], '#');
    // In a full field one more character is a cut, but an empty text loses nothing and so
    // succeeds.
    EXPECT_FALSE(text_append(guarded, 4, "x"));
    EXPECT_TRUE(text_append(guarded, 4, ""));
    EXPECT_STREQ(guarded, "abc");
}

// The byte classes at their edges: letters for the near-miss hints and the
// key decoder, the fold of answers and keywords, the mask of what is shown.
TEST(helpers, byte_classes_end_where_they_should) {
    struct byte_case {
        // Unsigned, so that values such as 0x80 can stand in the braces without a narrowing error
        // where char is signed.
        uint8_t byte;
        bool letter;
        char upper;
        char shown;
    };
    // The mask turns the control bytes, 0x7f and the tested bytes from 0x80 to 0x9f into '?', and
    // lets 0xa0 and above through. 0xc1, 0xe1 and 0xfa are 'A', 'a' and 'z' with the top bit set,
    // which catches a test that drops that bit.
    const byte_case cases[] = {
        {'@', false, '@', '@'},        {'A', true, 'A', 'A'},         {'Z', true, 'Z', 'Z'},
        {'[', false, '[', '['},        {'`', false, '`', '`'},        {'a', true, 'A', 'a'},
        {'z', true, 'Z', 'z'},         {'{', false, '{', '{'},        {'|', false, '|', '|'},
        {'~', false, '~', '~'},        {0x7f, false, 0x7f, '?'},      {0x00, false, 0x00, '?'},
        {0x1f, false, 0x1f, '?'},      {' ', false, ' ', ' '},        {0x80, false, '\x80', '?'},
        {0x9b, false, '\x9b', '?'},    {0x9f, false, '\x9f', '?'},    {0xa0, false, '\xa0', '\xa0'},
        {0xc1, false, '\xc1', '\xc1'}, {0xe1, false, '\xe1', '\xe1'}, {0xfa, false, '\xfa', '\xfa'},
    };
    for (const byte_case &c : cases) {
        char byte = static_cast<char>(c.byte);
        // The cast prints the byte as a number; a uint8_t would be streamed as a character,
        // unreadable for control bytes.
        EXPECT_EQ(is_letter(byte), c.letter) << int(c.byte);
        EXPECT_EQ(upper_case(byte), c.upper) << int(c.byte);
        EXPECT_EQ(shown(byte), c.shown) << int(c.byte);
    }
}

TEST(helpers, same_letter_folds_letters_alone) {
    struct pair_case {
        char a, b;
        bool same;
    };
    // '@' and '`', '[' and '{', '^' and '~' differ by 0x20 alone, so folding by that bit without
    // checking for a letter would join them. 'a' ^ 0x21 is '@', a neighbour of the letters.
    const pair_case cases[] = {
        {'a', 'A', true},         {'Z', 'z', true},        {'q', 'q', true},        {'?', '?', true},
        {'a', 'b', false},        {'@', '`', false},       {'[', '{', false},       {'^', '~', false},
        {'a', 'a' ^ 0x21, false}, {'\xe9', '\xc9', false}, {'\xc1', '\xe1', false},
    };
    for (const pair_case &c : cases) {
        EXPECT_EQ(same_letter(c.a, c.b), c.same) << c.a << c.b;
        // The swapped call checks that the answer does not depend on which side holds the capital.
        EXPECT_EQ(same_letter(c.b, c.a), c.same) << c.b << c.a;
    }
}

TEST(helpers, a_piece_ends_its_line_only_with_a_line_feed) {
    EXPECT_TRUE(ends_line("a\n", 2));
    EXPECT_TRUE(ends_line("\n", 1));
    EXPECT_FALSE(ends_line("ab", 2));
    EXPECT_FALSE(ends_line("a\n", 1));  // the line feed lies past the piece
    // With a length of 0 or -1 there is no last byte, so the length has to be judged before text[n
    // - 1] is read.
    EXPECT_FALSE(ends_line("\n", 0));
    EXPECT_FALSE(ends_line("", -1));  // a read that failed
}

TEST(helpers, equal_compares_whole_texts) {
    EXPECT_TRUE(text_equal(".", "."));
    // One text is the beginning of the other; unlike the keyword match, both must end at the same
    // place.
    EXPECT_FALSE(text_equal(".", ".\\"));
    EXPECT_FALSE(text_equal("", "."));
    EXPECT_TRUE(text_equal("", ""));
}

struct format_case {
    const char *name;
    // A plain function pointer, so the lambdas in the table must capture nothing. Each formats
    // only when its test runs, since an argument list cannot be stored in the table.
    std::string (*make)();
    const char *text;
};

void PrintTo(const format_case &c, std::ostream *os) {
    *os << c.name;
}

// Turns variable arguments into the va_list that format_list takes. The size is passed on apart
// from the real buffer so that cuts can be tested; it must be at most 600. Returning the field
// copies it into a string up to its terminator.
std::string formatted(size_t size, const char *format, ...) {
    char field[600];
    va_list args;
    va_start(args, format);
    format_list(field, size, format, args);
    va_end(args);
    return field;
}

// Sizes include the terminator: 6 leaves "Origi", and 4 cuts 123456 to "123" in the middle of the
// number. A single percent sign at the end is kept as it is. In the long case the temporary string
// lives until the call has returned, so its c_str() stays valid while it is formatted.
const format_case format_cases[] = {
    {"all_three", [] { return formatted(200, "%s|%d|%c", "ab", 42, 'x'); }, "ab|42|x"},
    {"negative", [] { return formatted(200, "Result %d\n", -5); }, "Result -5\n"},
    {"zero", [] { return formatted(200, "in %d folders", 0); }, "in 0 folders"},
    {"smallest", [] { return formatted(200, "%d", -2147483647 - 1); }, "-2147483648"},
    {"largest", [] { return formatted(200, "%d", 2147483647); }, "2147483647"},
    {"percent", [] { return formatted(200, "100%%"); }, "100%"},
    {"lone_percent_at_end", [] { return formatted(200, "50%"); }, "50%"},
    {"erase_echo", [] { return formatted(10, "%c %c", 8, 8); }, "\b \b"},
    {"empty_text", [] { return formatted(200, "'%s'", ""); }, "''"},
    {"cut_to_field", [] { return formatted(6, "Origin line %d", 197); }, "Origi"},
    {"cut_inside_number", [] { return formatted(4, "%d", 123456); }, "123"},
    {"long_name",
     [] { return formatted(512, "Unable to locate door file: %s!\n", std::string(255, 'd').c_str()); },
     "Unable to locate door file: "
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd!\n"},
};

class format : public testing::TestWithParam<format_case> {};

TEST_P(format, formats) {
    const format_case &c = GetParam();
    EXPECT_EQ(c.make(), c.text);
}

INSTANTIATE_TEST_SUITE_P(helpers, format, testing::ValuesIn(format_cases), case_name<format_case>);

}  // namespace
