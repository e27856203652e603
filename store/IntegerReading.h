#pragma once
// The integer reading of a settings value ("Port"), with the forms the Windows program accepted:
// leading spaces, at most one sign, then decimal digits or a hexadecimal marker ("$", "x", "X",
// "0x", "0X") with one or more hex digits, and nothing after the digits. A decimal number must fit
// a signed 32-bit integer with its sign; a hexadecimal one may have at most eight significant
// digits, whose 32 bits are taken as a signed integer and then negated for "-" (so "$FFFFFFFF"
// reads as -1). Anything else gives fallback. No port range is applied here.

#include <cstdint>
#include <string_view>

std::int32_t readInteger(std::string_view text, std::int32_t fallback);
