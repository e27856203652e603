#pragma once
// Turning the bytes of a settings value into text and back. Texts in memory are UTF-8.
//
// Reading accepts what people and older tools put into the file:
// - well-formed UTF-8, four-byte sequences included, reads as it is;
// - a three-byte high surrogate followed by a three-byte low surrogate (CESU-8, written by tools
//   that encode UTF-16 units one by one) joins into the one character the pair stands for;
// - a sequence cut off at the very end of the value (the 2047-byte read limit can cut one) is
//   dropped and everything before it kept;
// - any other value that is not well-formed UTF-8 is a hand-written legacy file: it is decoded
//   from GB18030 through iconv, each byte invalid there too becoming U+FFFD and a character cut
//   off at the end being dropped.
// Writing emits standard UTF-8: invalid bytes in the text become U+FFFD.
// The result of either is always well-formed UTF-8.

#include <string>
#include <string_view>

std::string decodeValue(std::string_view bytes);
std::string encodeValue(std::string_view text);

// True when bytes are well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool isWellFormedUtf8(std::string_view bytes);
