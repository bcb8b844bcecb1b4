// Quote renders text the way error and log messages show values (%q): in
// double quotes, with backslash escapes for '"' and '\\', the C escapes
// \a \b \f \n \r \t \v, \xNN for bytes that are not valid UTF-8 and for other
// ASCII control characters, and \uNNNN / \UNNNNNNNN for code points that
// cannot be printed. Printable Unicode stays as it is. EscapeControls applies
// the same escapes to control characters only, for outside text printed in
// place. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view text);

// `text` with each control character (C0, DEL, and C1: U+0080..U+009F, or a
// stray byte 0x80..0x9F that is not part of valid UTF-8) written as Quote
// writes it ("\x1b", "\a", "\u009b", "\x9b"), without quotes. Everything
// else stays as it is: '"' and '\\', printable and unprintable non-control
// code points, and the other bytes that are not valid UTF-8. Keeps text from
// the bucket or a server (keys, folder names, error messages) from driving
// the terminal it is printed on.
std::string EscapeControls(std::string_view text);

// Decodes one UTF-8 sequence at the front of `text`. Returns the code point
// and sets `length` to the bytes taken; returns -1 with length 1 for a byte
// that does not start a valid, shortest-form sequence.
int DecodeUtf8(std::string_view text, int& length);

// Appends the UTF-8 encoding of `code_point` to `out`.
void AppendUtf8(std::string& out, int code_point);

}  // namespace base
