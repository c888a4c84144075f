#include "monitor/integer_text.h"

#include <algorithm>
#include <initializer_list>

namespace velkor {

namespace {

bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool nonEmptyAllOf(std::string_view digits, bool (*isDigit)(char)) {
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit);
}

} // namespace

bool convertsToInteger(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    // "0x" is tried first: read as a decimal "0", its "x" would be left over.
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            return nonEmptyAllOf(text.substr(prefix.size()), isHex);
        }
    }
    return nonEmptyAllOf(text, isDecimal);
}

} // namespace velkor
