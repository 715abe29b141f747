#include "cmd/display_helpers.h"

#include <algorithm>

#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/text.h"

namespace vn::cmd {

void manageHeaderPrint(const std::string& header, printer::TabWriter& w) {
  State& st = state();
  bool noHeader = st.settings.getBool("noheader");
  if (st.cliPrinter) {
    st.cliPrinter->printListHeader(header, w, noHeader, st.headerPrinted);
  } else if (!noHeader) {
    w.write(header + "\n");
    st.headerPrinted = true;
  }
}

std::string UUIDFormat(bool whole, const UUID& id, std::optional<bool> notTrunc) {
  bool keepAll = notTrunc.has_value() ? *notTrunc : state().settings.getBool("notrunc");
  std::string text = id.toString();
  if (!whole && !keepAll) return text.substr(0, 8);
  return text;
}

std::string displayText(std::string_view s) {
  auto plain = [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7f;
  };
  if (std::all_of(s.begin(), s.end(), plain)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto r = utils::decodeRune(s, i);
    auto c = static_cast<unsigned char>(s[i]);
    bool invalid = r.cp == 0xFFFD && r.len == 1;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || (invalid && c >= 0x80 && c < 0xa0)) {
      out += fmt::format("\\x{:02x}", c);
    } else if (!invalid && r.cp >= 0x80 && r.cp < 0xa0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.cp));
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

void stepOK(printer::VNPrinter& p) { p.CustomColorPrint("GREEN", "[OK]\n"); }

Error stepResult(printer::VNPrinter& p, Error e) {
  if (e)
    p.CustomColorPrint("RED", "[KO]\n");
  else
    p.CustomColorPrint("GREEN", "[OK]\n");
  return e;
}

}  // namespace vn::cmd
