// String and number helpers. Nothing of the program: no state, no platform.
#include "text.h"

size_t text_length(const char *text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Emptying the field first turns the copy into an append, so text must not point into field, and
// size must be at least 1.
bool text_copy(char *field, size_t size, const char *text) {
    field[0] = '\0';
    return text_append(field, size, text);
}

bool text_append(char *field, size_t size, const char *text) {
    size_t at = text_length(field);
    // One byte stays free for the zero: a field of 5 takes "ABCD" from "ABCDE", and the unread 'E'
    // makes the result false.
    while (*text && at + 1 < size)
        field[at++] = *text++;
    field[at] = '\0';
    return *text == '\0';
}

bool text_equal(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool is_white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char *skip_white(const char *text) {
    while (is_white(*text))
        ++text;
    return text;
}

bool is_control(uint8_t c) {
    return c < ' ' || (c >= 0x7f && c <= 0x9f);
}

// Out of line: copied into each caller it costs VELMAR.COM more than the
// calls.
__attribute__((noinline)) char shown(char c) {
    return is_control(static_cast<uint8_t>(c)) ? '?' : c;
}

char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c) {
    // Setting bit 20h folds capitals onto small letters; the unsigned cast then lets one
    // comparison check both ends, since '@' becomes 60h, less 61h wraps to 255, and fails.
    return static_cast<uint8_t>((c | 0x20) - 'a') < 26;
}

bool same_letter(char a, char b) {
    // The two cases of a letter differ in bit 20h alone, but so do '[' and '{', hence the letter
    // test.
    return a == b || ((a ^ b) == 0x20 && is_letter(a));
}

bool ends_line(const char *piece, int length) {
    return length > 0 && piece[length - 1] == '\n';
}

// With n of 0 this is true for any text, so a caller with a possibly empty word must test for that
// itself.
bool keyword_match(const char *text, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\0' || !same_letter(text[i], word[i]))
            return false;
    }
    return true;
}

int32_t read_number(const char *text, const char **end) {
    text = skip_white(text);
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Unsigned, so too many digits wrap instead of overflowing: "4294967297" gives 1.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    if (end)
        *end = text;
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

void drop_line_end(char *field) {
    size_t length = text_length(field);
    if (ends_line(field, static_cast<int>(length)))
        field[length - 1] = '\0';
}

void take_value(char *field, size_t size, const char *text, size_t n) {
    // A value cut to fit has already lost its line end, and the drop then changes nothing.
    text_copy(field, size, skip_white(text + n));
    drop_line_end(field);
}

namespace {

// Appends one character to a field, keeping the zero; drops it when full.
void put(char *field, size_t size, size_t *at, char c) {
    if (*at + 1 < size)
        field[(*at)++] = c;
    field[*at] = '\0';
}

}  // namespace

void format_list(char *field, size_t size, const char *format, va_list args, bool masked) {
    size_t at = 0;
    field[0] = '\0';
    for (const char *f = format; *f; ++f) {
        // A '%' that ends the format is printed as it is; taking it as a directive would step past
        // the closing zero.
        if (*f != '%' || f[1] == '\0') {
            put(field, size, &at, *f);
            continue;
        }
        switch (*++f) {
        case 's':
            for (const char *s = va_arg(args, const char *); *s; ++s)
                put(field, size, &at, masked ? shown(*s) : *s);
            break;
        case 'c':
            put(field, size, &at, static_cast<char>(va_arg(args, int)));
            break;
        case 'd': {
            int32_t value = va_arg(args, int32_t);
            // Negated as unsigned, because -2147483648 has no positive int32_t.
            uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            char digits[12];
            int count = 0;
            // Runs at least once so that 0 prints a digit; digits come out lowest first, 305 as 5,
            // 0, 3, and are put in reverse.
            do {
                digits[count++] = static_cast<char>('0' + magnitude % 10u);
                magnitude /= 10u;
            } while (magnitude);
            if (value < 0)
                put(field, size, &at, '-');
            while (count)
                put(field, size, &at, digits[--count]);
            break;
        }
        // "%%" ends here as one '%'; an unknown letter prints itself and takes no argument.
        default:
            put(field, size, &at, *f);
            break;
        }
    }
}

void format_text(char *field, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    format_list(field, size, format, args);
    va_end(args);
}
