// Velmar's string and number helpers: fields of a fixed size, white space,
// numbers and a small formatter. A leaf: nothing here knows the program.
#ifndef VELMAR_TEXT_H
#define VELMAR_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

size_t text_length(const char *text);
// Copies text into a field of size bytes, cutting it to fit. Returns false
// when it had to cut.
bool text_copy(char *field, size_t size, const char *text);
// Appends text to the text in a field of size bytes, cutting it to fit.
// Returns false when it had to cut.
bool text_append(char *field, size_t size, const char *text);
bool text_equal(const char *a, const char *b);

// The six white-space characters: tab, line feed, vertical tab, form feed,
// carriage return and space.
bool is_white(char c);
const char *skip_white(const char *text);
// Bytes that a terminal may take for a control: 00h-1Fh, 7Fh and 80h-9Fh
// (the one-byte controls, CSI among them, of an 8-bit terminal).
bool is_control(uint8_t c);
// c as it may be shown: a control byte becomes '?', so that nothing shown
// can steer the terminal that shows it.
char shown(char c);
// The letters a to z and A to Z.
bool is_letter(char c);
// c with a-z taken as A-Z; every other byte as it is.
char upper_case(char c);
// True when a and b are the same byte, or the same letter in either case:
// upper_case(a) == upper_case(b), in fewer bytes of VELMAR.COM.
bool same_letter(char a, char b);
// True when a piece of length bytes, as a line reader gives it, ends its
// line: the rest of a longer line comes in the pieces after it.
bool ends_line(const char *piece, int length);
// Drops the line end that ends the text in field, if one does.
void drop_line_end(char *field);
// True when the first n characters of text equal word, with a-z taken as A-Z.
bool keyword_match(const char *text, const char *word, size_t n);
// Skips white space, one optional sign and decimal digits; the low 32 bits of
// the value. Without digits, 0. *end (when given) is set past the digits.
int32_t read_number(const char *text, const char **end = nullptr);
// The value after a keyword of n characters: the keyword and the white space
// after it skipped, copied into field, less its last character when that is a
// line end.
void take_value(char *field, size_t size, const char *text, size_t n);

// Formats %s, %d and %c (and %%) into a field of size bytes, cut to fit.
void format_text(char *field, size_t size, const char *format, ...);
// With masked, the text of a %s (data: a name, a file name, a stored line)
// goes in as shown gives it.
void format_list(char *field, size_t size, const char *format, va_list args, bool masked = false);

#endif
