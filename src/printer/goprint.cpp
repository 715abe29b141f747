#include "printer/goprint.h"

#include <charconv>
#include <cmath>

namespace vn::printer {

std::string formatFloat(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is [-]d[.ddd]e(+|-)XX with the fewest digits that read back as the same number.
  bool neg = sci[0] == '-';
  std::string body = neg ? sci.substr(1) : sci;
  size_t e = body.find('e');
  std::string mant = body.substr(0, e);
  int exp = std::stoi(body.substr(e + 1));
  if (exp < -4 || exp >= 6) return sci;
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int nd = static_cast<int>(digits.size());
  int dp = exp + 1;  // digits before the decimal point
  std::string out = neg ? "-" : "";
  if (dp <= 0) {
    out += "0." + std::string(static_cast<size_t>(-dp), '0') + digits;
  } else if (dp >= nd) {
    out += digits + std::string(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp)) + "." + digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

std::string joinPrint(const std::vector<Operand>& ops) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i > 0 && !ops[i].isText && !ops[i - 1].isText) out += ' ';
    out += ops[i].text;
  }
  return out;
}

std::string joinPrintln(const std::vector<Operand>& ops) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) out += ' ';
    out += ops[i].text;
  }
  out += '\n';
  return out;
}

}  // namespace vn::printer
