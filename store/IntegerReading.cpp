/*
 * Parses the text of a settings value into a signed 32-bit integer in one pass from the left:
 * spaces, sign, marker, then digits. Text that breaks a rule at some step returns fallback at
 * once, so no partly read number gets out.
 */
#include "IntegerReading.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t readInteger(std::string_view text, std::int32_t fallback)
{
    // Tabs are not skipped, and a space after the sign is no digit, so "- 5" gives fallback.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    std::size_t markerLength = 0;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        markerLength = 1;
    else if (text.starts_with("0x") || text.starts_with("0X"))
        markerLength = 2;

    if (markerLength > 0) {
        text.remove_prefix(markerLength);
        if (text.empty())
            return fallback;
        std::uint32_t bits = 0;
        int significant = 0;
        for (char c : text) {
            const int digit = hexDigit(c);
            if (digit < 0)
                return fallback;
            // Leading zeros do not count: "$00000000FF" has two significant digits and reads as
            // 255.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return fallback;
            bits = (bits << 4) | static_cast<std::uint32_t>(digit);
        }
        // Negation in unsigned arithmetic: "-$80000000" wraps to itself as the original did.
        if (negative)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    if (text.empty())
        return fallback;
    // The negative range reaches one further: "-2147483648" is read, "2147483648" gives fallback.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps magnitude far below the 64-bit limit, however long the
        // text is.
        if (magnitude > limit)
            return fallback;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
