/*
 * Writes JSON trees as compact or tab-indented text and parses outside text into trees. Both
 * written forms run through writeValue, which recurses over the tree and appends to a single
 * string, with strings going through writeString and floats through goJsonFloat. Parsing goes
 * through parseWith: scanJson first checks the depth and looks for bytes to replace, a second scan
 * builds a repaired copy only when needed, and nlohmann then parses the result. utf8SeqLen serves
 * both sides, so reader and writer agree on which bytes are valid UTF-8. No state is kept between
 * calls.
 */
#include "core/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

namespace vn {

std::string escapeHtmlInJson(std::string s) {
  // Outside strings a JSON text never holds these characters, so a plain scan is exact.
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      // U+2028 and U+2029 are the bytes e2 80 a8 and e2 80 a9; the step of 2 plus the loop's own
      // covers all three.
      out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Floating-point texts.

namespace {

// Shortest decimal digits of v (|v| > 0, finite): the digits without a point and the position
// of the decimal point relative to the first digit (value = 0.DIGITS * 10^dp).
struct Digits {
  // Not null-terminated: only the first nd entries count. 123.4 is held as 1234 with dp 3, 0.05 as
  // 5 with dp -1, and zero as nd 0.
  char d[32];
  int nd = 0;
  int dp = 0;
};

Digits shortestDigits(double v, int bits) {
  char buf[64];
  std::to_chars_result r;
  if (bits == 32) {
    // The float overload has to be chosen here: 12.3f gives 1.23e+01, whereas the widened double
    // would give 1.2300000190734863e+01.
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  }
  Digits out;
  const char* p = buf;
  const char* end = r.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') out.d[out.nd++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars takes a minus sign but refuses a plus, so the plus is stepped over. 1.5e-07 leaves
  // digits 15 and exp -7, hence dp -6.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  // Drop trailing zeros so that nd counts only significant digits, as Go's decimal does.
  while (out.nd > 1 && out.d[out.nd - 1] == '0') --out.nd;
  out.dp = exp + 1;
  return out;
}

// prec counts the digits after the point, and missing digits are padded with 0. The exponent is dp
// - 1 because dp places the point before the first digit, and it has at least two digits: 15 with
// dp -6 and prec 1 gives 1.5e-07.
void appendE(std::string& s, const Digits& g, int prec) {
  s += g.nd > 0 ? g.d[0] : '0';
  if (prec > 0) {
    s += '.';
    for (int i = 1; i <= prec; ++i) s += i < g.nd ? g.d[i] : '0';
  }
  s += 'e';
  int exp = g.nd == 0 ? 0 : g.dp - 1;
  if (exp < 0) {
    s += '-';
    exp = -exp;
  } else {
    s += '+';
  }
  if (exp < 10) {
    s += '0';
    s += static_cast<char>('0' + exp);
  } else {
    s += std::to_string(exp);
  }
}

void appendF(std::string& s, const Digits& g, int prec) {
  if (g.dp > 0) {
    int m = std::min(g.nd, g.dp);
    s.append(g.d, static_cast<size_t>(m));
    for (; m < g.dp; ++m) s += '0';
  } else {
    s += '0';
  }
  if (prec > 0) {
    s += '.';
    for (int i = 0; i < prec; ++i) {
      // j is negative for the zeros between the point and the first digit: 15 with dp -6 and prec
      // 8 takes six zeros, then 1 and 5, giving 0.00000015.
      int j = g.dp + i;
      s += (j >= 0 && j < g.nd) ? g.d[j] : '0';
    }
  }
}

}  // namespace

std::string formatFloat(double v, char fmt, int bits) {
  if (bits == 32) v = static_cast<float>(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string s;
  if (std::signbit(v)) s += '-';
  Digits g;
  // Zero keeps nd and dp at 0 and so prints as 0, or as 0e+00 in 'e' form; negative zero still
  // gets its sign.
  if (v != 0) g = shortestDigits(v, bits);
  switch (fmt) {
    case 'e':
      appendE(s, g, std::max(g.nd - 1, 0));
      break;
    case 'f':
      appendF(s, g, std::max(g.nd - g.dp, 0));
      break;
    default: {  // 'g'
      int exp = g.dp - 1;
      // exp is the decimal exponent: 123456 has 5 and stays plain, 1000000 has 6 and becomes
      // 1e+06, 0.0001 has -4 and stays plain.
      if (g.nd > 0 && (exp < -4 || exp >= 6)) {
        appendE(s, g, g.nd - 1);
      } else {
        appendF(s, g, std::max(g.nd - g.dp, 0));
      }
    }
  }
  return s;
}

std::string goJsonFloat(double v, int bits) {
  if (!std::isfinite(bits == 32 ? static_cast<double>(static_cast<float>(v)) : v)) return "null";
  bool expForm = false;
  if (bits == 32) {
    float a = std::fabs(static_cast<float>(v));
    // Zero is excluded because it is below 1e-6 yet must read 0, not 0e+00. The limits are floats
    // too, so 1e-6f itself does not count as smaller.
    expForm = a != 0 && (a < 1e-6f || a >= 1e21f);
  } else {
    double a = std::fabs(v);
    expForm = a != 0 && (a < 1e-6 || a >= 1e21);
  }
  std::string s = formatFloat(v, expForm ? 'e' : 'f', bits);
  if (expForm) {
    size_t n = s.size();
    // e-07 -> e-7, as the factory's encoder writes it.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      // Moves the last digit over the 0: 1e-07 becomes 1e-7. 1e-10 has no 0 there and stays.
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

double float32AsJsonNumber(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Writer.

namespace {

// Length of the valid UTF-8 sequence at s[i] (Go's rules: no overlongs, no surrogates, at most
// U+10FFFF), 0 when the bytes there do not form one.
size_t utf8SeqLen(const unsigned char* s, size_t n, size_t i) {
  unsigned c = s[i];
  if (c < 0x80) return 1;
  // Checks the continuation byte at offset k; past the end it answers false, so a truncated
  // sequence counts as invalid. The calls below narrow the range of the second byte where the lead
  // byte requires it.
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  // Below a0 the second byte would make an overlong form, a code point that fits in two bytes.
  if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
  // Above 9f lie the surrogates, U+D800 to U+DFFF.
  if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

// What writeString does with each byte: 0 copy it, 1 escape it, 2 check the UTF-8 sequence it
// starts (and escape U+2028 and U+2029).
constexpr auto kStringByte = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

void writeString(std::string& out, std::string_view s) {
  const size_t mark = out.size();
  const auto p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out += '"';
  // Bytes from start to i are plain text not yet copied. They go out as one block when an escape
  // or the end is reached, so start has to move past each escaped sequence.
  size_t start = 0;
  auto flush = [&](size_t i) {
    if (i > start) out.append(s.data() + start, i - start);
  };
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    switch (kStringByte[c]) {
      case 0:
        ++i;
        continue;
      case 2: {
        size_t len = utf8SeqLen(p, n, i);
        if (len == 0) {
          // Rare: keep exactly the replacement that the text writer has always applied.
          out.resize(mark);
          // dump supplies its own quotes and escapes the whole string again from its first byte,
          // so nothing more is added before returning.
          out += escapeHtmlInJson(
              nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
          return;
        }
        if (c == 0xe2 && p[i + 1] == 0x80 && (p[i + 2] == 0xa8 || p[i + 2] == 0xa9)) {
          flush(i);
          out.append(p[i + 2] == 0xa8 ? "\\u2028" : "\\u2029", 6);
          start = i + 3;
        }
        i += len;
        continue;
      }
      default:
        break;
    }
    flush(i);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '<':
        out.append("\\u003c", 6);
        break;
      case '>':
        out.append("\\u003e", 6);
        break;
      case '&':
        out.append("\\u0026", 6);
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
    start = ++i;
  }
  flush(n);
  out += '"';
}

void writeIndent(std::string& out, int level) { out.append(static_cast<size_t>(level), '\t'); }

// level is the depth of v itself: its children are indented by level + 1 and its closing bracket
// by level. The opening bracket gets no indent, since the caller has already placed the position.
// At level 0, the pretty form of [[1]] puts the inner brackets behind one tab, the 1 behind two
// and the outer brackets behind none.
template <class J>
void writeValue(std::string& out, const J& v, bool pretty, int level) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
      out += "null";
      return;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case value_t::number_float:
      out += goJsonFloat(v.template get<double>());
      return;
    case value_t::string:
      writeString(out, v.template get_ref<const typename J::string_t&>());
      return;
    case value_t::array: {
      const auto& a = v.template get_ref<const typename J::array_t&>();
      // Empty containers stay on one line in the pretty form too.
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          writeIndent(out, level + 1);
        }
        writeValue(out, e, pretty, level + 1);
      }
      if (pretty) {
        out += '\n';
        writeIndent(out, level);
      }
      out += ']';
      return;
    }
    case value_t::object: {
      const auto& o = v.template get_ref<const typename J::object_t&>();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : o) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          writeIndent(out, level + 1);
        }
        writeString(out, k);
        out += pretty ? ": " : ":";
        writeValue(out, e, pretty, level + 1);
      }
      if (pretty) {
        out += '\n';
        writeIndent(out, level);
      }
      out += '}';
      return;
    }
    default:
      // Binary and discarded values never come from our records or parser.
      out += escapeHtmlInJson(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      return;
  }
}

}  // namespace

void appendCompactJson(std::string& out, const ojson& v) { writeValue(out, v, false, 0); }
void appendCompactJson(std::string& out, const nlohmann::json& v) { writeValue(out, v, false, 0); }
void appendFileJson(std::string& out, const ojson& v, int level) { writeValue(out, v, true, level); }
void appendJsonString(std::string& out, std::string_view s) { writeString(out, s); }

std::string toCompactJson(const ojson& v) {
  std::string s;
  writeValue(s, v, false, 0);
  return s;
}
std::string toCompactJson(const nlohmann::json& v) {
  std::string s;
  writeValue(s, v, false, 0);
  return s;
}
std::string toFileJson(const ojson& v) {
  std::string s;
  writeValue(s, v, true, 0);
  return s;
}
std::string toFileJson(const nlohmann::json& v) {
  std::string s;
  writeValue(s, v, true, 0);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Reader.

namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), -1 when there is none.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexVal(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// One pass over the text: checks the nesting depth and, when fix is set, writes into out the
// text with invalid UTF-8 in strings and lone surrogate escapes replaced. Returns whether
// anything needs replacing (when fix is not set) and fails on excessive depth.
Result<bool> scanJson(std::string_view s, bool fix, std::string* out) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  bool inString = false;
  bool needsFix = false;
  int depth = 0;
  size_t copied = 0;  // bytes of s already copied to out (fix mode)
  auto replace = [&](size_t from, size_t len, std::string_view with) {
    needsFix = true;
    if (fix) {
      // Copies the untouched stretch before the replaced bytes, then the replacement. Replacements
      // therefore have to come in increasing order of from.
      out->append(s.data() + copied, from - copied);
      out->append(with);
      copied = from + len;
    }
  };
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        // Brackets count only outside strings. Depth 1000 passes and 1001 is refused; unbalanced
        // brackets are left to the parser to report.
        if (++depth > kMaxJsonDepth) return fail(Error("invalid JSON text: exceeded max depth"));
      } else if (c == ']' || c == '}') {
        --depth;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
    } else if (c == '\\') {
      int u = escapedUnit(s, i);
      if (u >= 0xd800 && u <= 0xdbff) {
        int lo = escapedUnit(s, i + 6);
        if (lo >= 0xdc00 && lo <= 0xdfff) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += i + 1 < n ? 2 : 1;
      }
    } else if (c < 0x80) {
      ++i;
    } else {
      size_t len = utf8SeqLen(p, n, i);
      if (len == 0) {
        // One byte at a time: a cut-off e2 80 before a letter gives two U+FFFD.
        replace(i, 1, "\xef\xbf\xbd");
        ++i;
      } else {
        i += len;
      }
    }
  }
  if (fix) out->append(s.data() + copied, n - copied);
  return needsFix;
}

std::string cleanParseMessage(const char* what) {
  std::string m = what;
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!m.empty() && m[0] == '[') {
    auto k = m.find("] ");
    if (k != std::string::npos) m.erase(0, k + 2);
  }
  return "invalid JSON text: " + m;
}

template <class J>
Result<J> parseWith(std::string_view text) {
  auto scan = scanJson(text, false, nullptr);
  if (!scan) return fail(scan.error());
  // Declared outside the if because text may point into it until parsing ends.
  std::string fixed;
  if (*scan) {
    fixed.reserve(text.size() + 16);
    (void)scanJson(text, true, &fixed);
    text = fixed;
  }
  try {
    // No callback, exceptions on, comments refused. What the parser throws is caught below and
    // comes back as an Error.
    return J::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(cleanParseMessage(e.what())));
  } catch (const std::exception& e) {
    return fail(Error(std::string("invalid JSON text: ") + e.what()));
  }
}

}  // namespace

Result<ojson> parseJson(std::string_view text) { return parseWith<ojson>(text); }
Result<nlohmann::json> parseJsonUnordered(std::string_view text) { return parseWith<nlohmann::json>(text); }

}  // namespace vn
