/*
 * Decodes UTF-8 by hand and builds lower-casing, trimming and counting on that one decoder, so a
 * malformed byte is treated alike in all three. Such a byte comes back as U+FFFD with length 1,
 * while a real U+FFFD in the text has length 3; lower-casing and trimming tell the two apart by
 * that length. The remaining helpers read signed decimals without overflow, pick a line or a port
 * out of a text, and order map values by numeric key.
 */
#include "utils/text.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "utils/url.h"

namespace vn::utils {

namespace {
constexpr char32_t kRuneError = 0xFFFD;

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Needs i < s.size(), since the first byte is read before any length test.
DecodedRune decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  size_t n = s.size() - i;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. C3 A9 gives
  // (0x03 << 6) | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n >= 2 && isCont(b(1))) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    return {kRuneError, 1};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 3 || !isCont(b(1)) || !isCont(b(2))) return {kRuneError, 1};
    if (c0 == 0xE0 && b(1) < 0xA0) return {kRuneError, 1};  // overlong
    if (c0 == 0xED && b(1) > 0x9F) return {kRuneError, 1};  // surrogates
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 4 || !isCont(b(1)) || !isCont(b(2)) || !isCont(b(3))) return {kRuneError, 1};
    if (c0 == 0xF0 && b(1) < 0x90) return {kRuneError, 1};  // overlong
    if (c0 == 0xF4 && b(1) > 0x8F) return {kRuneError, 1};  // above U+10FFFF
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
            4};
  }
  return {kRuneError, 1};
}

// Steps back over at most three continuation bytes to a possible lead, then decodes forward and
// demands that the character stop exactly at end. For C3 A9 80 with end 3 it lands on C3, decodes
// two bytes, and as 0 + 2 is not 3 the last byte counts as invalid by itself.
DecodedRune decodeLastRune(std::string_view s, size_t end) {
  if (end == 0) return {kRuneError, 0};
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && isCont(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune r = decodeRune(s.substr(0, end), start);
  if (start + r.len != end) return {kRuneError, 1};
  return r;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = decodeRune(s, i);
    // A malformed byte is copied raw; encoding its U+FFFD would replace it with three other bytes.
    if (r.cp == kRuneError && r.len == 1) {
      out += s[i];
    } else {
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp)), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    i += r.len;
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into s and lives no longer than the text behind it.
std::string_view trimUnicodeSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    DecodedRune r = decodeRune(s, b);
    if (r.len == 1 && r.cp == kRuneError) break;
    if (!isUnicodeSpace(r.cp)) break;
    b += r.len;
  }
  size_t e = s.size();
  // Stopping at b keeps a text of white space alone from being trimmed past its start; it gives an
  // empty view.
  while (e > b) {
    DecodedRune r = decodeLastRune(s, e);
    if (r.len == 1 && r.cp == kRuneError) break;
    if (!isUnicodeSpace(r.cp)) break;
    e -= r.len;
  }
  return s.substr(b, e - b);
}

Result<int64_t> parseDecimalInt(std::string_view s) {
  auto syntax = [&] { return failf("parsing \"{}\": invalid syntax", s); };
  if (s.empty()) return syntax();
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return syntax();
  // Accumulate as a negative number so that the minimum value fits.
  int64_t v = 0;
  bool range = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return syntax();
    int d = s[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. With v at -922337203685477580, a
    // digit 8 still fits and gives the minimum, while for 9 the limit rounds to
    // -922337203685477579 and v lies below it. Scanning goes on after an overflow so that a later
    // bad character is still reported as invalid syntax.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) {
      range = true;
    } else {
      v = v * 10 - d;
    }
  }
  if (range || (!neg && v == std::numeric_limits<int64_t>::min())) {
    return failf("parsing \"{}\": value out of range", s);
  }
  return neg ? v : -v;
}

Result<std::string> GetURLPort(std::string_view url) {
  std::string u(url);
  // "localhost:8080" has no scheme and parseURL would refuse it; with the prefix it yields "8080".
  if (!u.starts_with("http://") && !u.starts_with("https://")) u = "http://" + u;
  auto parts = parseURL(u);
  if (!parts) return fail(parts.error());
  // As a dialler splits host and port: an unbracketed host that holds a colon itself has none.
  if (!parts->bracketed && parts->host.find(':') != std::string::npos) return std::string();
  return parts->port;
}

std::string ExtractLineWithPrefix(std::string_view text, std::string_view prefix) {
  size_t pos = 0;
  // With <= the empty line after a final LF is looked at too, and an empty text counts as one
  // empty line.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A CR right before the LF belongs to the line end; CRs elsewhere are content.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

size_t CountVisibleCharacters(std::string_view text) {
  static const RE2 escape("\x1b\\[[0-9;]*[a-zA-Z]");
  std::string plain(text);
  RE2::GlobalReplace(&plain, escape, "");
  size_t count = 0;
  // The decoder's length is at least 1 here, so the loop ends. Code points are counted, not screen
  // columns: a combining mark adds one.
  for (size_t i = 0; i < plain.size(); i += decodeRune(plain, i).len) ++count;
  return count;
}

Result<std::vector<std::string>> GetValuesSortedByIntKeyFromMap(const std::map<std::string, std::string>& m) {
  // Points into m, which stays unchanged for the whole call, so strings are copied just once,
  // after sorting.
  struct Item {
    int64_t n;
    const std::string* key;
    const std::string* value;
  };
  std::vector<Item> items;
  items.reserve(m.size());
  for (const auto& [k, v] : m) {
    auto n = parseDecimalInt(k);
    if (!n) return fail(n.error());
    items.push_back({*n, &k, &v});
  }
  // Map keys are distinct, so the tie on text makes the order total and the unstable sort gives
  // one fixed result. Numeric order puts "9" before "10".
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.n != b.n) return a.n < b.n;
    return *a.key < *b.key;
  });
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back(*it.value);
  return out;
}

}  // namespace vn::utils
