#pragma once
// Blank-padded fixed-length text fields: names, paths and record texts are held in fields
// of a declared length; trailing blanks are not part of the value.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Length of names and paths throughout the program.
inline constexpr std::size_t kNameLength = 252;

// The value without its trailing blanks.
std::string trim_right(std::string_view text);

// The value of a name field: a NUL byte in the last used position (the end mark of the file
// name entry) counts as a blank, then the name is trimmed again.
std::string name_value(std::string_view field);

// A text of the files (Latin-1, NUL or blank padded) as UTF-8 without blanks around it; control
// bytes become blanks.
std::string utf8_of_latin1(std::string_view text);

// text cut at n characters and padded with blanks to exactly n.
std::string pad(std::string_view text, std::size_t n);

// Position (1-based) of the last occurrence of sub[0..lsub) in text[0..ltext); 0 when there is
// none, when lsub < 1 or when lsub > ltext. Lengths beyond the strings are clamped.
int LINDEX(std::string_view text, std::string_view sub, int ltext, int lsub);

// Collapses blanks in the first n characters of text in place: every run of blanks shrinks to
// one, blanks directly before a comma or a closing double quote disappear, one leading blank
// stays. n is updated; text keeps its declared length (blanks enter at the right).
void BARMBL(std::string& text, int& n, int declared);

// Convenience: BARMBL on a whole value, returning the collapsed value without trailing blanks.
std::string collapse_blanks(std::string_view text);

}  // namespace common
