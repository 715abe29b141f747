/*
 * Writes list headers, shortened UUIDs and step results for the command displays, taking the
 * --noheader and --notrunc settings and the mark that a header was written from the shared State.
 */
#include "cmd/display_helpers.h"

#include "cmd/state.h"
#include "printer/printer.h"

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
  // An explicit notTrunc wins, even when false; only without one is the setting read.
  bool keepAll = notTrunc.has_value() ? *notTrunc : state().settings.getBool("notrunc");
  std::string text = id.toString();
  if (!whole && !keepAll) return text.substr(0, 8);
  return text;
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
