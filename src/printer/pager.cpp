// The list pager and the in-place updater of VNPrinter.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <unistd.h>

#include "core/ascii.h"
#include "core/safetext.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/text.h"

namespace vn::printer {

namespace {

constexpr int kNoPagerPageSize = 50;
constexpr int kDefaultTermWidth = 150;

using FetchHook = std::function<Result<VNPrinterPaging>(int page, int perPage, int slot)>;

// The thread that asks for the next page while the current one is printed: one thread for the
// whole list (a thread per page would cost more than it saves), one request at a time.
class PageAhead {
 public:
  // Holds only a reference, so the hook must outlive this object. In runPager it belongs to the
  // caller's hooks. No thread starts until the first ask(), so a list that never prefetches pays
  // nothing.
  explicit PageAhead(const FetchHook& fetch) : fetch_(fetch) {}
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;
  ~PageAhead() {  // waits for a request still running
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Must follow a take() of the previous answer, since a second call would overwrite the pending
  // job. The first call stores the job before starting the thread, so loop() finds it without
  // being notified.
  void ask(int page, int perPage, int slot) {
    {
      std::lock_guard lk(mu_);
      job_ = Job{page, perPage, slot};
      // take() moves the answer out but leaves result_ engaged. Without this reset the next take()
      // would return at once with the moved-from page.
      result_.reset();
    }
    // Needs no lock: asked_ is touched only by the thread that calls ask() and take(), never by
    // loop().
    asked_ = true;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { loop(); });
    } else {
      cv_.notify_all();
    }
  }
  bool asked() const { return asked_; }
  // Blocks until loop() has stored an answer, so it may only be called while asked() is true;
  // otherwise nothing would ever wake it.
  Result<VNPrinterPaging> take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return result_.has_value(); });
    asked_ = false;
    return std::move(*result_);
  }

 private:
  struct Job {
    int page, perPage, slot;
  };
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || job_.has_value(); });
      // Stopping ends the loop only when no job is waiting: a request already posted is still run
      // before the destructor's join returns.
      if (!job_) return;
      Job j = *job_;
      job_.reset();
      // The fetch runs unlocked, so the destructor can set stop_ meanwhile. The job was copied out
      // first, because job_ is shared.
      lk.unlock();
      auto r = fetch_(j.page, j.perPage, j.slot);
      lk.lock();
      result_.emplace(std::move(r));
      cv_.notify_all();
    }
  }

  const FetchHook& fetch_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  std::optional<Result<VNPrinterPaging>> result_;
  bool stop_ = false;
  bool asked_ = false;
  std::thread thread_;
};

}  // namespace

Result<int> VNPrinter::pageSize(bool verbose, int nbLinesPerObj, bool noHeader) const {
  if (NoPager) return kNoPagerPageSize;
  auto size = getTerminalSize(STDOUT_FILENO);
  if (!size) return fail(size.error());
  int rows = size->height;
  int s;
  if (verbose && nbLinesPerObj > 1) {
    // The division leaves two spare lines for each object: 40 rows with 6 lines per object give 40
    // / 8 = 5 objects.
    s = rows / (nbLinesPerObj + 2);
  } else if (noHeader || verbose) {
    s = rows - 2;  // the prompt and the line typed under it
  } else {
    s = rows - 3;  // and the header
  }
  // A very low terminal would give zero or a negative count; at least one object is always
  // requested.
  return std::max(s, 1);
}

Error VNPrinter::runPager(bool verbose, int nbLinesPerObj, bool noHeader, const PagerHooks& hooks) {
  // Must come before pageSize(), which reads NoPager and would otherwise query the size of a
  // terminal that is not there.
  if (!IsTerminal) NoPager = true;

  auto perPage = pageSize(verbose, nbLinesPerObj, noHeader);
  if (!perPage) return perPage.error();

  int64_t page = 1;
  bool first = true;
  int slot = 0;
  // The next page, asked while this one is printed (off the pager, when the caller allows it);
  // leaving early waits for that request to end.
  PageAhead ahead(hooks.fetch);
  for (;;) {
    // A prefetched answer belongs to the current page and slot, because both were advanced at the
    // end of the previous round.
    auto paging = ahead.asked() ? ahead.take() : hooks.fetch(static_cast<int>(page), *perPage, slot);
    if (!paging) return paging.error();
    // Keeps the divisions below from a zero divisor. The list ends here successfully, without
    // printing this reply.
    if (paging->PerPage < 1) return {};
    // Rounds up without adding to TotalEntries, which could overflow: 101 entries at 50 per page
    // give 2 + 1 = 3 pages. The page size is the one in the reply, not the one requested.
    int64_t pages = paging->TotalEntries / paging->PerPage + (paging->TotalEntries % paging->PerPage != 0 ? 1 : 0);
    bool hasNext = page < pages && paging->TotalEntries != 0;

    if (NoPager && hooks.prefetch && hasNext) {
      // The other slot is filled, so the worker never writes the data that print(slot) is reading.
      ahead.ask(static_cast<int>(page + 1), *perPage, slot ^ 1);
    }
    if (Error e = hooks.print(slot)) return e;
    if (hooks.prefetch) ForceFlush();

    // A list that fits one screen ends without a prompt. Once a key has been answered, `first` is
    // false and the last page still prompts, so that the user can go back.
    if (!hasNext && (NoPager || first)) return {};

    if (NoPager) {
      if (verbose) CustomColorPrintLn("RESET");
      ++page;
      if (ahead.asked()) slot ^= 1;
      continue;
    }

    if (page == 1) {
      CustomColorPrintF("PURPLE", "Page: {}/{} - Navigation: (N)ext/(Q)uit\n", page, pages);
    } else if (hasNext) {
      CustomColorPrintF("PURPLE", "Page: {}/{} - Navigation: (N)ext/(P)revious/(Q)uit\n", page, pages);
    } else {
      CustomColorPrintF("PURPLE", "Page: {}/{} - Navigation: (P)revious/(Q)uit\n", page, pages);
    }
    ForceFlush();

    for (bool chosen = false; !chosen;) {
      auto key = getInput();
      if (!key) return key.error();
      std::string k = toLowerAscii(*key);
      if (k == " " || k == "next_page") k = "n";
      if (k == "previous_page") k = "p";
      // A key that does not apply, such as "n" on the last page, matches no branch and the loop
      // reads another without repeating the prompt.
      if (k == "n" && hasNext) {
        ++page;
        chosen = true;
      } else if (k == "p" && page > 1) {
        --page;
        chosen = true;
      } else if (k == "q" || (!k.empty() && (k[0] == '\x03' || k[0] == '\x04'))) {
        // Quitting, also by Ctrl-C or Ctrl-D, counts as success, unlike a failed read of the key.
        return {};
      }
    }
    first = false;
  }
}

int linesToErase(const std::vector<size_t>& widths, int termWidth) {
  if (termWidth < 1) termWidth = kDefaultTermWidth;
  size_t m = static_cast<size_t>(termWidth);
  int n = 0;
  // An empty line still takes one row. On 80 columns, width 160 takes 2 rows and width 200 takes 2
  // + 1 = 3.
  for (size_t w : widths) n += w > m ? static_cast<int>(w / m + (w % m != 0 ? 1 : 0)) : 1;
  return n;
}

Result<int> getNbOfLinesToErase(const std::vector<size_t>& widths) {
  auto size = getTerminalSize(STDOUT_FILENO);
  if (!size) return fail(size.error());
  return linesToErase(widths, size->width);
}

void VNPrinter::deleteLastPrintedLines(const std::vector<size_t>& widths) {
  auto n = getNbOfLinesToErase(widths);
  if (!n) return;
  // Moves up to the first row of the block, clears each row while stepping down, then moves up
  // again so that new text starts where the old did.
  std::string s = fmt::format("\x1b[{}A", *n);
  for (int i = 0; i < *n; ++i) s += "\x1b[K\n";
  s += fmt::format("\x1b[{}A", *n);
  *DirectWriter << s;
  DirectWriter->flush();
}

namespace {

// escapeControls, except for the colour sequences of ColorCodes().
std::string escapeKeepingColors(std::string_view s) {
  const auto& codes = ColorCodes();
  std::string out;
  size_t start = 0;
  // Goes from one ESC to the next: the text between is escaped normally, and each ESC is then
  // either the start of a known colour code or escaped alone.
  for (size_t i = s.find('\x1b'); i != std::string_view::npos; i = s.find('\x1b', start)) {
    out += escapeControls(s.substr(start, i - start));
    size_t len = 0;
    for (const auto& [name, code] : codes)
      if (s.substr(i, code.size()) == code) len = std::max(len, code.size());
    if (len == 0) {
      out += escapeControls(s.substr(i, 1));
      // Only the ESC byte is consumed; the rest of the unknown sequence is handled as ordinary
      // text in the next round.
      start = i + 1;
    } else {
      out += s.substr(i, len);
      start = i + len;
    }
  }
  out += escapeControls(s.substr(start));
  return out;
}

}  // namespace

void VNPrinter::InteractivelyUpdateLines(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& colors) {
  // Erasing needs the previous widths, so it comes before the clear. They are converted to rows at
  // the current terminal width.
  if (!lastWidths_.empty() && IsTerminal) deleteLastPrintedLines(lastWidths_);
  lastWidths_.clear();

  const auto& codes = ColorCodes();
  const std::string& reset = codes.find("RESET")->second;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines made of factory texts: shown escaped, and measured as shown; the colour codes the
    // caller put into a line itself stay codes.
    const std::string line = escapeKeepingColors(lines[i]);
    lastWidths_.push_back(utils::CountVisibleCharacters(line));
    if (IsTerminal) {
      std::string_view name = "RESET";
      // One colour applies to every line; otherwise the counts must match, and any other count
      // falls back to RESET.
      if (colors.size() == 1) {
        name = colors[0];
      } else if (!colors.empty() && colors.size() == lines.size()) {
        name = colors[i];
      }
      auto it = codes.find(name);
      // An unknown name leaves the line uncoloured instead of failing as colorWrite does.
      if (it != codes.end()) out += it->second;
      out += line;
      out += reset;
    } else {
      out += line;
    }
    out += '\n';
  }
  *DirectWriter << out;
  DirectWriter->flush();
}

}  // namespace vn::printer
