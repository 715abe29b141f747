/*
 * Supplies the colour table, the decoding of paging state and the basic output steps of the
 * printer. Coloured text and raw JSON both pass through Writer, which escapes ordinary text, while
 * colour codes take its unescaped route. Paging fields are read from a reply's JSON with strict
 * integer checks, and the pager relies on the result to count pages. The terminal and pager flags
 * set at construction decide whether colours are written and whether a list header is repeated.
 */
#include "printer/printer.h"

#include <cmath>
#include <iostream>
#include <limits>

#include <unistd.h>

#include "core/ascii.h"
#include "core/safetext.h"
#include "printer/terminal.h"

namespace vn::printer {

// The transparent comparator lets callers look up a string_view without building a string. RESET
// must stay in the table: its lookups are dereferenced without a check.
const std::map<std::string, std::string, std::less<>>& ColorCodes() {
  static const std::map<std::string, std::string, std::less<>> codes = {
      {"RESET", "\x1b[0000m"},  {"RED", "\x1b[0031m"},   {"GREEN", "\x1b[0032m"},
      {"YELLOW", "\x1b[0033m"}, {"BLUE", "\x1b[0034m"},  {"PURPLE", "\x1b[0035m"},
      {"CYAN", "\x1b[0036m"},   {"WHITE", "\x1b[0037m"}, {"ORANGE", "\x1b[38;5;208m"},
  };
  return codes;
}

namespace {

// Null never reaches the default branch, because both callers return on null first.
std::string jsonKind(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::object:
      return "object";
    case ojson::value_t::array:
      return "array";
    case ojson::value_t::string:
      return "string";
    case ojson::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

// One integer field of the paging state; JSON null leaves it alone.
Error readPagingInt(const ojson& v, std::string_view key, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // An unsigned value above the int64_t maximum would turn negative in the conversion, so it is
    // refused.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Error::make("json: cannot decode number {} into VNPrinterPaging.{} (integer)", v.dump(), key);
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole floats are accepted, so 50.0 reads as 50 while 50.5 is an error. The bound lies just
    // under 2^63, which keeps the cast defined.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      out = static_cast<int64_t>(d);
      return {};
    }
    return Error::make("json: cannot decode number {} into VNPrinterPaging.{} (integer)", v.dump(), key);
  }
  return Error::make("json: cannot decode {} into VNPrinterPaging.{} (integer)", jsonKind(v), key);
}

}  // namespace

Result<VNPrinterPaging> pagingFromJson(const ojson& j) {
  VNPrinterPaging p;
  // Null gives all zeros, and runPager ends the list on a PerPage of zero.
  if (j.is_null()) return p;
  if (!j.is_object()) return failf("json: cannot decode {} into VNPrinterPaging", jsonKind(j));
  for (const auto& [k, v] : j.items()) {
    static constexpr std::string_view keys[] = {"page", "per_page", "total_entries"};
    // Runs parallel to `keys`: the same index must name the same field in both arrays.
    int64_t* fields[] = {&p.Page, &p.PerPage, &p.TotalEntries};
    for (size_t i = 0; i < 3; ++i) {
      if (!equalFoldAscii(k, keys[i])) continue;
      if (Error e = readPagingInt(v, keys[i], *fields[i])) return fail(e);
    }
  }
  return p;
}

VNPrinter::VNPrinter(log::Logger* logger, bool rawMode, bool noPager, std::ostream* table, std::ostream* direct,
                     bool isTerminal)
    : Writer(table),
      DirectWriter(direct ? direct : &std::cout),
      Log(logger),
      RawMode(rawMode),
      NoPager(noPager),
      IsTerminal(isTerminal) {}

Result<std::shared_ptr<VNPrinter>> InitVNPrinter(log::Logger* logger, bool rawMode, bool noPager, std::ostream* table,
                                                 std::ostream* direct) {
  if (!logger) return fail("the logR pointer is nil");
  return std::make_shared<VNPrinter>(logger, rawMode, noPager, table, direct, isTerminal(STDOUT_FILENO));
}

std::unique_ptr<TabWriter> NewTableWriter(std::ostream* out) { return std::make_unique<TabWriter>(out); }

PrintStatus VNPrinter::colorWrite(std::string_view color, const std::string& text) {
  if (!IsTerminal) return Writer.write(text);
  const auto& codes = ColorCodes();
  auto it = codes.find(color);
  // Checked before anything is written, so an unknown colour leaves no partial output.
  if (it == codes.end()) return Error::make("the specified color ({}) is not available", color);
  Writer.writeControl(it->second);
  Error e = Writer.write(text);
  // Written even when the text failed, so the colour does not run on into later output.
  Writer.writeControl(codes.find("RESET")->second);
  return e;
}

Error VNPrinter::printRawJson(const ojson& j) { return printRawText(toCompactJson(j)); }

Error VNPrinter::printRawText(std::string compactJson) {
  // The JSON stays what the factory sent, but DEL and C1 inside its strings are written as
  // \u escapes: the same value, and nothing that a terminal would act on.
  Error e = Writer.writeLine(jsonWithoutControls(std::move(compactJson)));
  // The flush is attempted even after a failed write; the first error is the one reported.
  Error f = Writer.flush();
  return e ? e : f;
}

void VNPrinter::printListHeader(std::string_view header, TabWriter& w, bool noHeader, std::atomic<bool>& printed) {
  // Under the interactive pager `printed` is ignored, so each screen gets its header again.
  if (printed.load() && NoPager) return;
  if (noHeader) return;
  w.write(std::string(header) + "\n");
  printed.store(true);
}

}  // namespace vn::printer
