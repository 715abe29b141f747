// Text helpers: URL ports, line picking, visible width of coloured text, numeric key order,
// and the Unicode white-space and decimal-integer rules the other helpers share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vn::utils {

// Port of the host part of url. "http://" is put in front unless url begins with "http://" or
// "https://". A text that does not parse as a URL (parseURL) gives the parse error; a host
// without a port (or one that cannot be split into host and port) gives an empty port and no
// error.
Result<std::string> GetURLPort(std::string_view url);

// First line (CR LF counted as LF) that begins with prefix, without its line end; "" when none.
std::string ExtractLineWithPrefix(std::string_view text, std::string_view prefix);

// Number of Unicode characters left once the terminal escapes ESC [ digits/semicolons letter are
// removed; each byte that is not valid UTF-8 counts as one character.
size_t CountVisibleCharacters(std::string_view text);

// Values of m in ascending numeric order of their keys, each key read as a decimal integer.
// Keys that read as the same number ("7" and "07") all keep their values, ordered by key text.
// A key that is not an integer fails with the number parser's error and no values.
Result<std::vector<std::string>> GetValuesSortedByIntKeyFromMap(const std::map<std::string, std::string>& m);

// Decimal integer with an optional sign: `parsing "x": invalid syntax` or
// `parsing "x": value out of range` otherwise.
Result<int64_t> parseDecimalInt(std::string_view s);

// Unicode lower case (simple mappings), character by character; bytes that are not UTF-8 stay as
// they are. For names and keys that are ASCII by definition, vn::toLowerAscii.
std::string toLowerUnicode(std::string_view s);

// The Unicode White_Space property.
bool isUnicodeSpace(char32_t c);
// s without Unicode white space at both ends (invalid UTF-8 is never white space).
std::string_view trimUnicodeSpace(std::string_view s);

// Decodes the character at s[i]: its code point and length. An invalid or cut sequence gives
// length 1 and U+FFFD, so every byte is accounted for.
struct DecodedRune {
  char32_t cp;
  size_t len;
};
DecodedRune decodeRune(std::string_view s, size_t i);
// Decodes the character that ends at s[end] (exclusive), with the same rules.
DecodedRune decodeLastRune(std::string_view s, size_t end);

}  // namespace vn::utils
