// What board models and boards share: their lists filtered by category and the way their
// identification tells, attempt by attempt, why an identifier found nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/display_helpers.h"
#include "cmd/kit.h"
#include "cmd/state.h"
#include "core/ascii.h"
#include "printer/printer.h"
#include "vnapiv1/boards.h"

namespace vn::cmd::boards_detail {

// The judgement of each identification attempt on its own hits: one is the match; none or
// several leave their warning (worded for `word`, "board" or "board model") and go on.
template <class Entry>
std::function<Result<std::optional<size_t>>(int, const std::vector<Entry>&)> judgeEachAttempt(std::string word,
                                                                                              std::string identifier) {
  return [word = std::move(word), identifier = std::move(identifier)](
             int attempt, const std::vector<Entry>& hits) -> Result<std::optional<size_t>> {
    if (hits.size() == 1) return std::optional<size_t>(0);
    const std::string filter = (attempt == 0 ? "slug=" : "name=") + identifier;
    auto& log = state().cliLogger;
    if (hits.empty()) {
      log.warnf("the {} identifier '{}' has not been found on attempt #{} (filter: '{}')", word, identifier, attempt,
                filter);
    } else {
      log.warnf(
          "too many {} identifiers have been found on attempt #{} (filter: '{}'). Please try to use the slug/alias "
          "instead of the name",
          word, attempt, filter);
    }
    return std::optional<size_t>();
  };
}

// The final error when no attempt gave exactly one match.
inline Error notIdentified(const std::string& word, const std::string& identifier) {
  return Error::make(
      "no {} has been found with the identifier \"{}\", check out the previous warning messages that may give you an "
      "explanation",
      word, identifier);
}

// The list filter of `--category`: only OTA and RTM (in any case) filter; any other value lists
// everything.
inline std::string categoryFilter(const std::string& given) {
  const std::string upper = toUpperAscii(given);
  return (upper == vnapiv1::VNBoardTypeOTA || upper == vnapiv1::VNBoardTypeRTM) ? "category=" + upper : "";
}

// A list command with `--verbose` and `--category`: `fetch(reply, page, perPage, filter)` asks
// for one page, `items(reply)` gives its entries, `display` prints them.
template <class Reply, class Entry, class Fetch, class Items, class Display>
Error listByCategory(Ctx& x, int blockLines, Fetch fetch, Items items, Display display) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto category = x.text("category");
  if (!category) return category.error();
  const std::string filter = categoryFilter(*category);

  printer::PrintPagesParam<ListPage<Entry>> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = blockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<Entry>>> {
    // The rows shown so far go out before the next page is fetched.
    x.out.ForceFlush();
    Reply reply;
    if (Error e = fetch(reply, page, perPage, filter)) return fail(e);
    printer::Page<ListPage<Entry>> got;
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(items(reply));
    return got;
  };
  param.DisplayCB = [&](const ListPage<Entry>& p, bool v, printer::TabWriter& w) { return display(p.items, v, w); };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

}  // namespace vn::cmd::boards_detail
