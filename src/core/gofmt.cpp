/*
 * Builds quoted and bracketed message text in one left-to-right pass over the input. goQuote
 * escapes controls, quotes, backslashes and invalid bytes but keeps other UTF-8 readable, while
 * goList joins its elements as they are.
 */
#include "core/gofmt.h"

#include <fmt/format.h>

#include "core/safetext.h"

namespace vn {

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A length of 0 marks a byte that starts no valid sequence: it alone is escaped and the scan
    // resumes at the next byte, so a stray 0xff gives \xff.
    size_t n = utf8Length(s, i);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      // C1 controls are not printable: quoted as their code point, as %q does.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[i + 1]));
      i += 2;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string goList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    // Elements are neither quoted nor escaped: {"a b", "c"} and {"a", "b", "c"} both give [a b c].
    // An empty list gives [].
    if (i) out += ' ';
    out += v[i];
  }
  out += ']';
  return out;
}

}  // namespace vn
