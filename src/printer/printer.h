// The one output object of a run. Every command prints through it: tables and labelled blocks
// (through display callbacks writing into the column writer), coloured step lines, questions
// and page prompts; in raw mode nothing but the JSON of the objects the factory returned.
//
// Texts written to `Writer` reach the screen only once a line without any TAB has been written
// after them, or at the next flush (questions, page prompts, raw objects and the shut-down all
// flush); `ForceFlush` may be called from any thread.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "printer/goprint.h"
#include "printer/tabwriter.h"

namespace vn::printer {

// Name -> escape sequence: RESET, RED, GREEN, YELLOW, BLUE, PURPLE, CYAN, WHITE, ORANGE.
const std::map<std::string, std::string, std::less<>>& ColorCodes();

// Paging state of any list reply ("page", "per_page", "total_entries").
struct VNPrinterPaging {
  int64_t Page = 0;
  int64_t PerPage = 0;
  int64_t TotalEntries = 0;
  bool operator==(const VNPrinterPaging&) const = default;
};

// ---- Objects as JSON -------------------------------------------------------------------
//
// What raw mode prints and what GetPagingFromInterface reads. A record is encoded by, in this
// order of preference: being a JSON value already; a member `toJson()` giving an ordered_json
// (JsonPrintable declares it for records that prefer a base class); nlohmann's own conversion
// (`to_json`). Lists, optionals and pointers of those work too (nothing reads as null).

struct JsonPrintable {
  virtual ~JsonPrintable() = default;
  virtual ojson toJson() const = 0;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
concept HasToJson = requires(const T& t) {
  { t.toJson() } -> std::convertible_to<ojson>;
};

// An object that writes its compact JSON text itself (the same text as toCompactJson of its
// toJson()): raw mode then prints it without building the tree.
template <typename T>
concept HasJsonText = requires(const T& t) {
  { t.toJsonText() } -> std::convertible_to<std::string>;
};

template <typename T>
ojson encodeObject(const T& v);

template <typename T>
ojson encodeObject(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, ojson>) {
    return v;
  } else if constexpr (std::is_same_v<D, nlohmann::json>) {
    return ojson(v);
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (HasToJson<D>) {
    return v.toJson();
  } else if constexpr (IsVector<D>::value) {
    ojson a = ojson::array();
    for (const auto& e : v) a.push_back(encodeObject(e));
    return a;
  } else if constexpr (std::is_pointer_v<D>) {
    return v ? encodeObject(*v) : ojson(nullptr);
  } else if constexpr (requires {
                         v.get();
                         *v;
                         static_cast<bool>(v);
                       }) {  // smart pointers
    return v ? encodeObject(*v) : ojson(nullptr);
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {  // optionals
    return v.has_value() ? encodeObject(*v) : ojson(nullptr);
  } else {
    static_assert(std::is_constructible_v<ojson, const D&>, "no JSON encoding for this object");
    return ojson(v);
  }
}

// The object as JSON; an encoder's exception comes back as the error.
template <typename T>
Result<ojson> tryEncodeObject(const T& v) {
  try {
    return encodeObject(v);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Reads page, per_page and total_entries of a JSON value (keys matched without regard to
// case, the last match winning); anything else in it is ignored.
Result<VNPrinterPaging> pagingFromJson(const ojson& j);

// GetPagingFromInterface: the paging state of any list reply, read through its JSON form.
template <typename T>
Result<VNPrinterPaging> GetPagingFromInterface(const T& reply) {
  auto j = tryEncodeObject(reply);
  if (!j) return fail(j.error());
  return pagingFromJson(*j);
}

// ---- Display callbacks and the pager's parameters --------------------------------------

// Prints one object (or one page of a list) into the column writer.
template <typename T>
using DisplayCallback = std::function<Error(const T& obj, bool verbose, TabWriter& w)>;

template <typename T>
struct Page {
  T data;                  // the list reply (or its "data"), handed to DisplayCB
  VNPrinterPaging paging;  // usually GetPagingFromInterface of the reply
};

// What a list command hands to the pager.
template <typename T>
struct PrintPagesParam {
  bool Verbose = false;   // objects printed as labelled blocks
  int NbLinesPerObj = 0;  // lines one object takes as a labelled block
  std::function<Result<Page<T>>(int page, int perPage)> GetPageCB;
  DisplayCallback<T> DisplayCB;
  // Off the interactive pager the next page is asked while this one is printed: GetPageCB then
  // runs on another thread, so it must touch neither the printer nor anything DisplayCB uses,
  // and DisplayCB must send no request of its own. The pages are then flushed one by one.
  bool Prefetch = false;
};

// ---- The printer -------------------------------------------------------------------------

class VNPrinter {
 public:
  VNPrinter(log::Logger* logger, bool rawMode, bool noPager, std::ostream* table, std::ostream* direct,
            bool isTerminal);
  VNPrinter(const VNPrinter&) = delete;
  VNPrinter& operator=(const VNPrinter&) = delete;

  TabWriter Writer;            // all ordinary output
  std::ostream* DirectWriter;  // unbuffered output of in-place updates
  log::Logger* Log;
  bool RawMode;
  bool NoPager;     // also set by the pager when standard output is not a terminal
  bool IsTerminal;  // standard output is a terminal, decided when the printer was made

  // Print, line and format rules of the print family (goprint.h); coloured on a terminal,
  // nothing in raw mode. On a terminal an unknown colour fails with "the specified color (%s)
  // is not available" and prints nothing.
  template <typename... A>
  PrintStatus CustomColorPrint(std::string_view color, const A&... a) {
    if (RawMode) return {};
    return colorWrite(color, sprint(a...));
  }
  template <typename... A>
  PrintStatus CustomColorPrintLn(std::string_view color, const A&... a) {
    if (RawMode) return {};
    return colorWrite(color, sprintln(a...));
  }
  template <typename... A>
  PrintStatus CustomColorPrintF(std::string_view color, fmt::format_string<A...> f, A&&... a) {
    if (RawMode) return {};
    return colorWrite(color, fmt::format(f, std::forward<A>(a)...));
  }

  // Raw mode: the object as one line of compact JSON, then a flush. Otherwise the callback.
  template <typename T, typename F>
  requires std::invocable<F&, const T&, bool, TabWriter&> Error CustomPrintObject(const T& obj, bool verbose,
                                                                                  F&& display) {
    if (RawMode) {
      if constexpr (HasJsonText<T>) {
        std::string text;
        try {
          text = obj.toJsonText();
        } catch (const std::exception& e) {
          return Error(std::string(e.what()));
        }
        return printRawText(std::move(text));
      } else {
        auto j = tryEncodeObject(obj);
        if (!j) return j.error();
        return printRawJson(*j);
      }
    }
    return std::invoke(display, obj, verbose, Writer);
  }

  void ForceFlush() { Writer.flush(); }

  // The list pager: one screen of objects at a time on a terminal, waiting for a key between
  // pages; off a terminal (for the rest of the run) or with `nopager`, every page of 50.
  template <typename T>
  Error InteractivelyPrintPages(const PrintPagesParam<T>& p, bool noHeader) {
    std::optional<T> slots[2];  // the page shown and, when prefetching, the next one
    PagerHooks hooks;
    hooks.fetch = [&](int page, int perPage, int slot) -> Result<VNPrinterPaging> {
      auto r = p.GetPageCB(page, perPage);
      if (!r) return fail(r.error());
      slots[slot].emplace(std::move(r->data));
      return r->paging;
    };
    hooks.print = [&](int slot) -> Error {
      return CustomPrintObject(*slots[slot], p.Verbose, [&](const T& o, bool v, TabWriter& w) {
        return p.DisplayCB ? p.DisplayCB(o, v, w) : Error{};
      });
    };
    hooks.prefetch = p.Prefetch;
    return runPager(p.Verbose, p.NbLinesPerObj, noHeader, hooks);
  }

  // Replaces the block of lines printed by the previous call (on a terminal) with `lines`,
  // written to DirectWriter with the colours named (one for all, one per line, or RESET).
  void InteractivelyUpdateLines(const std::vector<std::string>& lines, const std::vector<std::string>& colors);
  // Starts a new block: the next InteractivelyUpdateLines erases nothing printed before, so a
  // second run of in-place updates in one process leaves the first one's last lines standing.
  void StartLinesBlock() { lastWidths_.clear(); }
  // Erases the block whose lines had these visible widths; the cursor ends at its start.
  void deleteLastPrintedLines(const std::vector<size_t>& widths);

  // A list header, written unless `noHeader`, and in no-pager mode only when `printed` is
  // still false; `printed` is set when it is written.
  void printListHeader(std::string_view header, TabWriter& w, bool noHeader, std::atomic<bool>& printed);

  // Objects per page for the pager, from the terminal height of standard output.
  Result<int> pageSize(bool verbose, int nbLinesPerObj, bool noHeader) const;

 private:
  struct PagerHooks {
    std::function<Result<VNPrinterPaging>(int page, int perPage, int slot)> fetch;  // into slot 0 or 1
    std::function<Error(int slot)> print;
    bool prefetch = false;
  };
  Error runPager(bool verbose, int nbLinesPerObj, bool noHeader, const PagerHooks& hooks);
  PrintStatus colorWrite(std::string_view color, const std::string& text);
  Error printRawJson(const ojson& j);
  Error printRawText(std::string compactJson);

  std::vector<size_t> lastWidths_;  // visible widths of the block of the last in-place update
};

// The printer of a run. A missing logger fails with "the logR pointer is nil". Tables go to
// `table` (standard output when null), in-place updates to `direct` (standard output when null).
Result<std::shared_ptr<VNPrinter>> InitVNPrinter(log::Logger* logger, bool rawMode, bool noPager, std::ostream* table,
                                                 std::ostream* direct);

// A column writer with the program's settings over `out` (standard output when null).
std::unique_ptr<TabWriter> NewTableWriter(std::ostream* out = nullptr);

// Screen lines taken by lines of these visible widths on the terminal of standard output
// (a width below 1 counts as 150 columns); the terminal's error otherwise.
Result<int> getNbOfLinesToErase(const std::vector<size_t>& widths);
// Same, for a known terminal width.
int linesToErase(const std::vector<size_t>& widths, int termWidth);

}  // namespace vn::printer
