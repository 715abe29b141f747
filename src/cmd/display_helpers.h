// Routines the display callbacks of every command family share.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/uuid.h"
#include "printer/printer.h"
#include "printer/tabwriter.h"
#include "vnapiv1/types.h"

namespace vn::cmd {

// A display callback that prints nothing: with it CustomPrintObject shows an object in raw
// mode only. Usable for any object: p.CustomPrintObject(obj, false, displayNothing).
struct DisplayNothing {
  template <typename T>
  Error operator()(const T&, bool, printer::TabWriter&) const {
    return {};
  }
};
inline constexpr DisplayNothing displayNothing{};

// Completes a step line (text ending in a tab) with a green "[OK]" or, when e is an error, a
// red "[KO]"; returns e.
Error stepResult(printer::VNPrinter& p, Error e);
// The same for a step that went well.
void stepOK(printer::VNPrinter& p);

// A factory record as the printer takes it: raw mode writes its JSON (the record's key order),
// the other modes hand the record itself to the display callback.
template <class T>
struct RecordView {
  const T* rec;
  ojson toJson() const { return vnapiv1::toJson(*rec); }
  std::string toJsonText() const { return vnapiv1::toJsonText(*rec); }
};

// Prints one record (or a list of them) through `display(record, verbose, writer)`.
template <class T, class F>
Error printRecord(printer::VNPrinter& p, const T& rec, bool verbose, F display) {
  return p.CustomPrintObject(RecordView<T>{&rec}, verbose, [&](const RecordView<T>& v, bool vb, printer::TabWriter& w) {
    return display(*v.rec, vb, w);
  });
}

// One page of a list as a list command hands it to the pager: raw mode writes its entries as
// one JSON array.
template <class T>
struct ListPage {
  vnapiv1::List<T> items;
  ojson toJson() const { return vnapiv1::toJson(items); }
  std::string toJsonText() const { return vnapiv1::toJsonText(items); }
};

// The pager's paging of a list reply (any record with the usual page, per_page and
// total_entries fields), read from the decoded record as it stands.
template <class Reply>
printer::VNPrinterPaging replyPaging(const Reply& r) {
  return {r.Page, r.PerPage, r.TotalEntries};
}

// A page of a list kept as the factory's text and decoded where it is shown, so that the pager
// can ask for the next page while this one is decoded and printed (PrintPagesParam::Prefetch).
// A text that does not decode is the decoder's error, met when the page is shown.
template <class Env, class Item, vnapiv1::List<Item> Env::*Entries>
struct ListPageText {
  std::string text;
  Result<vnapiv1::List<Item>> items() const {
    Env env;
    if (Error e = vnapiv1::fromJsonText(text, env)) return fail(e);
    return std::move(env.*Entries);
  }
  std::string toJsonText() const {  // raw mode: the entries as a list page prints them
    auto got = items();
    if (!got) throw std::runtime_error(got.error().message());
    return vnapiv1::toJsonText(*got);
  }
};

// Writes a list header and a newline unless --noheader is set; without the interactive pager
// only the first header of the run is written.
void manageHeaderPrint(const std::string& header, printer::TabWriter& w);

// The UUID as tables show it: its first 8 characters, or all 36 when `whole` or when
// not-truncating (notTrunc when given, else the --notrunc setting).
std::string UUIDFormat(bool whole, const UUID& id, std::optional<bool> notTrunc = std::nullopt);

// A text of the factory as the displays write it into their own cells and lines: TAB and line
// feed as "\t" and "\n", other control characters as "\xHH" (printer::cellText), so that a
// name can neither split a table's columns nor drive the terminal.
inline std::string displayText(std::string_view s) { return printer::cellText(s); }

}  // namespace vn::cmd
