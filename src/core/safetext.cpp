#include "core/safetext.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vn {

size_t utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

namespace {

// The control character at s[i], as its value and its length in bytes; {-1, length} for
// anything else.
struct Found {
  int value;
  size_t len;
};

Found controlAt(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {(c < 0x20 && c != '\t' && c != '\n') || c == 0x7f ? c : -1, 1};
  size_t n = utf8Length(s, i);
  // A stray byte is left alone: a UTF-8 terminal shows it as a replacement character and acts
  // on no part of it (and a sequence cut between two writes must not come out mangled).
  if (n == 0) return {-1, 1};
  if (n == 2 && c == 0xc2) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    if (d < 0xa0) return {d, 2};  // U+0080..U+009F
  }
  return {-1, n};
}

// Plain ASCII without any control character: the common case, answered without decoding.
bool plainAscii(std::string_view s) {
  if (printableAscii(s)) return true;
  for (unsigned char c : s)
    if (c >= 0x7f || (c < 0x20 && c != '\t' && c != '\n')) return false;
  return true;
}

}  // namespace

bool printableAscii(std::string_view s) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte below 0x20 (the borrow of w - 0x20 sets its high bit while its own is clear), or
    // one of 0x7f and up (w + 1 or w itself has the high bit).
    std::uint64_t below = (w - 0x20 * ones) & ~w & highs;
    std::uint64_t above = ((w + ones) | w) & highs;
    if (below | above) return false;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool hasControls(std::string_view s) {
  if (plainAscii(s)) return false;
  for (size_t i = 0; i < s.size();) {
    Found f = controlAt(s, i);
    if (f.value >= 0) return true;
    i += f.len;
  }
  return false;
}

std::string escapeControls(std::string_view s) {
  if (plainAscii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    Found f = controlAt(s, i);
    if (f.value >= 0)
      out += fmt::format("\\x{:02x}", f.value);
    else
      out.append(s.substr(i, f.len));
    i += f.len;
  }
  return out;
}

std::string jsonWithoutControls(std::string json) {
  if (plainAscii(json)) return json;
  std::string out;
  out.reserve(json.size() + 16);
  std::string_view s = json;
  for (size_t i = 0; i < s.size();) {
    Found f = controlAt(s, i);
    // The encoder escapes C0 itself, so what is found here is DEL or C1, inside a string (the
    // only place a JSON text holds such bytes).
    if (f.value >= 0)
      out += fmt::format("\\u{:04x}", f.value);
    else
      out.append(s.substr(i, f.len));
    i += f.len;
  }
  return out;
}

std::string quoteAtMost(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  size_t i = 0;
  for (size_t chars = 0; chars < limit && i < s.size(); ++chars) {
    size_t n = utf8Length(s, i);
    i += n == 0 ? 1 : n;
  }
  if (i >= s.size()) return std::string(s);
  return fmt::format("{}… ({} more bytes)", s.substr(0, i), s.size() - i);
}

std::string maskUserInfo(std::string_view s) {
  size_t at = s.find("://");
  if (at == std::string_view::npos) return std::string(s);
  std::string out;
  size_t done = 0;
  auto schemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  for (; at != std::string_view::npos; at = s.find("://", at + 3)) {
    if (at == 0 || !schemeChar(s[at - 1])) continue;
    size_t start = at + 3;
    // The authority ends where the path, query or fragment starts, or where the address does.
    size_t end = start;
    while (end < s.size() && std::string_view("/?#\"' \t\r\n<>").find(s[end]) == std::string_view::npos) ++end;
    size_t userEnd = s.rfind('@', end == start ? start : end - 1);
    if (userEnd == std::string_view::npos || userEnd < start || userEnd >= end) continue;
    out.append(s.substr(done, start - done));
    out += "[MASKED]";
    done = userEnd;
  }
  if (done == 0) return std::string(s);
  out.append(s.substr(done));
  return out;
}

}  // namespace vn
