#pragma once
// Numbers written as a whole: a value text is read only when all of it is the
// number.  Blanks, tabs and line ends around the number are allowed; an
// optional sign, then the digits (for a double also a fraction and an
// exponent); nothing else.  So "8e3" is no int (and not 8), "12abc" no
// number (and not 12), "nan" and "inf" no finite number.  Readers that took
// the leading number of a text (atoi, atof, stream extraction) use these and
// name the file and line of a value that is not a number as a whole.

#include <string_view>

// True when text is an int as a whole; value is set only then.
bool parseWholeInt(std::string_view text, int& value);
// The same for a long.
bool parseWholeLong(std::string_view text, long& value);
// A whole number that stands alone as a setting (a count, a method number, a
// write code, a code or key of a table) may also be written with a fraction
// of zeros: "2.0" and "2.00" are 2.  "2.5", "1e3", "2." and "3abc" stay no
// whole number.  Values inside rows of several numbers use parseWholeInt.
bool parseLoneWholeInt(std::string_view text, int& value);
bool parseLoneWholeLong(std::string_view text, long& value);
// True when text is a finite number as a whole; value is set only then.
bool parseFiniteNumber(std::string_view text, double& value);
// True when a number can be read from the start of word (digits, a sign or a
// point before digits, "nan", "inf", "0x..."): such a word that is no number
// as a whole ("1127,5", "0x400", "5abc") is named as written, while a word
// that does not even begin as one (a name, a comment) is not a value at all.
bool beginsAsNumber(std::string_view word);
