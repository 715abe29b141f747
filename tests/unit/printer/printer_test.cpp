// The printer's output modes and the pager off a terminal, in process, on string streams.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "printer/printer.h"

namespace vn::printer {
namespace {

struct Rec {
  std::string name;
  int size = 0;
  ojson toJson() const { return ojson{{"name", name}, {"size", size}}; }
};

struct Plain {
  std::string id;
};
void to_json(ojson& j, const Plain& p) { j = ojson{{"id", p.id}}; }

struct Fixture {
  log::Logger logger;
  std::ostringstream table, direct;
  std::shared_ptr<VNPrinter> p;
  explicit Fixture(bool raw = false, bool terminal = false, bool noPager = false) {
    auto r = InitVNPrinter(&logger, raw, noPager, &table, &direct);
    EXPECT_TRUE(r.has_value());
    p = *r;
    p->IsTerminal = terminal;  // decided from the real standard output; set here per case
  }
  std::string out() {
    p->ForceFlush();
    return table.str();
  }
};

TEST(Printer, InitNeedsALogger) {
  auto r = InitVNPrinter(nullptr, false, false, nullptr, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the logR pointer is nil");
}

TEST(Printer, ColourTable) {
  const auto& c = ColorCodes();
  EXPECT_EQ(c.size(), 9u);
  EXPECT_EQ(c.at("RESET"), "\x1b[0000m");
  EXPECT_EQ(c.at("RED"), "\x1b[0031m");
  EXPECT_EQ(c.at("GREEN"), "\x1b[0032m");
  EXPECT_EQ(c.at("YELLOW"), "\x1b[0033m");
  EXPECT_EQ(c.at("BLUE"), "\x1b[0034m");
  EXPECT_EQ(c.at("PURPLE"), "\x1b[0035m");
  EXPECT_EQ(c.at("CYAN"), "\x1b[0036m");
  EXPECT_EQ(c.at("WHITE"), "\x1b[0037m");
  EXPECT_EQ(c.at("ORANGE"), "\x1b[38;5;208m");
}

TEST(Printer, ColoursOnATerminalOnly) {
  Fixture term(false, true);
  term.p->CustomColorPrintLn("GREEN", "[OK]");
  EXPECT_EQ(term.table.str(), "\x1b[0032m[OK]\n") << "the reset stays buffered after the newline";
  EXPECT_EQ(term.out(), "\x1b[0032m[OK]\n\x1b[0000m");

  Fixture piped;
  piped.p->CustomColorPrintLn("GREEN", "[OK]");
  piped.p->CustomColorPrintF("RED", "{} - {}\n", "a", 3);
  piped.p->CustomColorPrint("PURPLE", "x", 1, 2, "y\n");
  EXPECT_EQ(piped.out(), "[OK]\na - 3\nx1 2y\n");
}

TEST(Printer, UnknownColour) {
  Fixture term(false, true);
  Error e = term.p->CustomColorPrint("MAGENTA", "hello\n");
  EXPECT_EQ(e.message(), "the specified color (MAGENTA) is not available");
  EXPECT_EQ(term.out(), "");

  Fixture piped;
  EXPECT_FALSE(piped.p->CustomColorPrint("MAGENTA", "hello\n"));
  EXPECT_EQ(piped.out(), "hello\n");
}

TEST(Printer, RawModePrintsOnlyCompactJson) {
  Fixture raw(true, true);
  int called = 0;
  auto display = [&](const auto&, bool, TabWriter& w) {
    ++called;
    w.write("table row\n");
    return Error{};
  };
  raw.p->CustomColorPrintLn("RESET", "-- Image import requested by user --");
  raw.p->CustomColorPrint("RESET", "Requesting the import...\t");
  raw.p->CustomColorPrint("GREEN", "[OK]\n");
  EXPECT_FALSE(raw.p->CustomPrintObject(Rec{"a<b>&c", 3}, false, display));
  EXPECT_EQ(raw.table.str(), "{\"name\":\"a\\u003cb\\u003e\\u0026c\",\"size\":3}\n") << "flushed at once";
  ASSERT_FALSE(raw.p->CustomPrintObject(std::vector<Plain>{{"u1"}, {"u2"}}, true, display));
  ASSERT_FALSE(raw.p->CustomPrintObject(ojson{{"k", "\t"}}, true, display));
  raw.p->CustomColorPrintF("RESET", "Slug of the created {}: {}", "image", "img");
  EXPECT_EQ(raw.out(),
            "{\"name\":\"a\\u003cb\\u003e\\u0026c\",\"size\":3}\n"
            "[{\"id\":\"u1\"},{\"id\":\"u2\"}]\n"
            "{\"k\":\"\\t\"}\n");
  EXPECT_EQ(called, 0);
}

// A factory text reaches the terminal escaped on every road: a step line (coloured or not),
// a display, the in-place updater; raw output stays the same JSON value.
TEST(Printer, FactoryControlCharactersAreShownNotObeyed) {
  const std::string evil = "x\x1b]0;title\x07\x1b[2J\r\xc2\x9b\x7f";
  const std::string shown = "x\\x1b]0;title\\x07\\x1b[2J\\x0d\\x9b\\x7f";
  Fixture term(false, true);
  term.p->CustomColorPrintLn("GREEN", evil);
  ASSERT_FALSE(term.p->CustomPrintObject(Rec{evil, 1}, false, [](const Rec& r, bool, TabWriter& w) {
    return w.println("Name:\t", cellText(r.name + "\tcell\nline"));
  }));
  term.p->InteractivelyUpdateLines({evil}, {"RED"});
  EXPECT_EQ(term.out(), "\x1b[0032m" + shown + "\n\x1b[0000mName:\t " + shown + "\\tcell\\nline\n");
  EXPECT_EQ(term.direct.str(), "\x1b[0031m" + shown + "\x1b[0000m\n");

  Fixture raw(true);
  ASSERT_FALSE(raw.p->CustomPrintObject(Rec{evil, 1}, false, [](const Rec&, bool, TabWriter&) { return Error{}; }));
  const std::string json = raw.out();
  EXPECT_EQ(json, "{\"name\":\"x\\u001b]0;title\\u0007\\u001b[2J\\r\\u009b\\u007f\",\"size\":1}\n");
  EXPECT_EQ(ojson::parse(json)["name"], evil) << "the same value as the factory sent";
}

TEST(Printer, NormalModeCallsTheDisplayCallback) {
  Fixture f;
  bool sawVerbose = false;
  Error e = f.p->CustomPrintObject(Rec{"n", 1}, true, [&](const Rec& r, bool v, TabWriter& w) {
    sawVerbose = v;
    w.println("Name:", "\t", r.name);
    return Error("display failed");
  });
  EXPECT_EQ(e.message(), "display failed");
  EXPECT_TRUE(sawVerbose);
  EXPECT_EQ(f.out(), "Name: \t n\n");
}

TEST(Printer, PagingFromAnyReply) {
  auto p = GetPagingFromInterface(ojson::parse(R"({"data":[1],"page":2,"per_page":50,"total_entries":120})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (VNPrinterPaging{2, 50, 120}));

  struct Envelope {
    ojson toJson() const { return ojson{{"Per_Page", 10}, {"total_entries", 3}, {"order_by", "slug"}}; }
  };
  p = GetPagingFromInterface(Envelope{});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (VNPrinterPaging{0, 10, 3})) << "keys are matched without regard to case";

  p = GetPagingFromInterface(ojson::parse(R"({"page":"2"})"));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "json: cannot decode string into VNPrinterPaging.page (integer)");
  p = GetPagingFromInterface(ojson::parse(R"({"per_page":2.5})"));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "json: cannot decode number 2.5 into VNPrinterPaging.per_page (integer)");

  p = GetPagingFromInterface(ojson::array({1, 2}));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "json: cannot decode array into VNPrinterPaging");
}

TEST(Printer, ListHeaderRules) {
  Fixture f;
  std::atomic<bool> printed{false};
  f.p->NoPager = false;
  f.p->printListHeader("ID\t Name", f.p->Writer, false, printed);
  f.p->printListHeader("ID\t Name", f.p->Writer, false, printed);
  EXPECT_TRUE(printed);
  EXPECT_EQ(f.out(), "ID\t Name\nID\t Name\n") << "paged interactively: every page has it";

  Fixture g;
  printed = false;
  g.p->NoPager = true;
  g.p->printListHeader("ID\t Name", g.p->Writer, true, printed);
  EXPECT_FALSE(printed);
  g.p->printListHeader("ID\t Name", g.p->Writer, false, printed);
  g.p->printListHeader("ID\t Name", g.p->Writer, false, printed);
  EXPECT_EQ(g.out(), "ID\t Name\n") << "once per run without the pager, never under --noheader";
}

// ---- The pager off a terminal ------------------------------------------------------------

struct Item {
  int id;
  ojson toJson() const { return ojson{{"id", id}}; }
};

struct FakeList {
  int total = 120;
  int failOnPage = 0;
  std::vector<std::pair<int, int>> fetches;
  std::atomic<bool> headerPrinted{false};

  PrintPagesParam<std::vector<Item>> param(VNPrinter& p, bool verbose, bool noHeader) {
    PrintPagesParam<std::vector<Item>> pp;
    pp.Verbose = verbose;
    pp.NbLinesPerObj = 2;
    pp.GetPageCB = [this](int page, int perPage) -> Result<Page<std::vector<Item>>> {
      fetches.emplace_back(page, perPage);
      if (page == failOnPage) return fail("page request failed");
      Page<std::vector<Item>> r;
      for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) r.data.push_back({i + 1});
      r.paging = {page, perPage, total};
      return r;
    };
    pp.DisplayCB = [this, &p, noHeader](const std::vector<Item>& items, bool v, TabWriter& w) {
      if (items.empty()) {
        w.write("no item\n");
        return Error{};
      }
      for (const auto& it : items) {
        if (v) {
          w.printf("Id:\t {}\nName:\t item-{}\n", it.id, it.id);
        } else {
          if (&it == &items.front()) p.printListHeader("ID\t Name", w, noHeader, headerPrinted);
          w.println(it.id, "\t", fmt::format("item-{}", it.id));
        }
      }
      return Error{};
    };
    return pp;
  }
};

TEST(Pager, OffATerminalEveryPageOf50AsOneTable) {
  Fixture f;
  FakeList list;
  EXPECT_FALSE(f.p->InteractivelyPrintPages(list.param(*f.p, false, false), false));
  EXPECT_TRUE(f.p->NoPager) << "switched for the rest of the run";
  EXPECT_EQ(list.fetches, (std::vector<std::pair<int, int>>{{1, 50}, {2, 50}, {3, 50}}));
  EXPECT_EQ(f.table.str(), "") << "rows of all pages wait in one table";
  std::string want = "ID\t Name\n";
  for (int i = 1; i <= 120; ++i) want += fmt::format("{} \t item-{}\n", i, i);
  EXPECT_EQ(f.out(), want) << "one header; every row padded to the same column";
}

TEST(Pager, OffATerminalNoHeaderAndVerbose) {
  Fixture f;
  FakeList list;
  list.total = 51;
  EXPECT_FALSE(f.p->InteractivelyPrintPages(list.param(*f.p, false, true), true));
  std::string out = f.out();
  EXPECT_EQ(out.find("ID"), std::string::npos);
  EXPECT_EQ(out.substr(0, 11), "1 \t item-1\n");

  Fixture v;
  FakeList vl;
  vl.total = 101;
  EXPECT_FALSE(v.p->InteractivelyPrintPages(vl.param(*v.p, true, false), false));
  EXPECT_EQ(vl.fetches.size(), 3u);
  std::string vo = v.out();
  EXPECT_NE(vo.find("Name:\t item-50\n\nId:\t 51\n"), std::string::npos) << "an empty line between verbose pages";
  EXPECT_NE(vo.find("Name:\t item-100\n\nId:\t 101\n"), std::string::npos);
  EXPECT_EQ(vo.substr(vo.size() - 16), "Name:\t item-101\n") << "no empty line after the last page";
}

TEST(Pager, EmptyListAndStopConditions) {
  Fixture f;
  FakeList list;
  list.total = 0;
  EXPECT_FALSE(f.p->InteractivelyPrintPages(list.param(*f.p, false, false), false));
  EXPECT_EQ(list.fetches.size(), 1u);
  EXPECT_EQ(f.out(), "no item\n");

  Fixture z;
  PrintPagesParam<std::vector<Item>> pp;
  int displays = 0;
  pp.GetPageCB = [](int, int) -> Result<Page<std::vector<Item>>> { return Page<std::vector<Item>>{{}, {1, 0, 10}}; };
  pp.DisplayCB = [&](const std::vector<Item>&, bool, TabWriter&) {
    ++displays;
    return Error{};
  };
  EXPECT_FALSE(z.p->InteractivelyPrintPages(pp, false));
  EXPECT_EQ(displays, 0) << "a reply with per_page below 1 ends the list before display";
}

TEST(Pager, PageErrorEndsTheListKeepingPagesShown) {
  Fixture f;
  FakeList list;
  list.failOnPage = 2;
  Error e = f.p->InteractivelyPrintPages(list.param(*f.p, false, false), false);
  EXPECT_EQ(e.message(), "page request failed");
  std::string out = f.out();
  EXPECT_NE(out.find("50 \t item-50\n"), std::string::npos);
  EXPECT_EQ(out.find("item-51"), std::string::npos);
}

// Off a terminal a caller may let the next page be asked while the current one is printed: the
// requests stay those of the plain loop, each page goes out whole before the next is shown, a
// failed request still ends the list after the pages before it, and a failed display waits for
// the request under way and then ends the list with its own error.
TEST(Pager, PrefetchKeepsTheRequestsAndTheOutputOfThePlainLoop) {
  struct Case {
    const char* name;
    int total, failOnPage, failDisplayOnPage;
    std::vector<std::pair<int, int>> fetches;
    std::string error;
    int lastRowShown;
  };
  const std::vector<Case> cases = {
      {"three pages", 120, 0, 0, {{1, 50}, {2, 50}, {3, 50}}, "", 120},
      {"one page", 30, 0, 0, {{1, 50}}, "", 30},
      {"empty list", 0, 0, 0, {{1, 50}}, "", 0},
      {"second request fails", 120, 2, 0, {{1, 50}, {2, 50}}, "page request failed", 50},
      {"first display fails", 120, 0, 1, {{1, 50}, {2, 50}}, "display failed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeList list;
    list.total = c.total;
    list.failOnPage = c.failOnPage;
    auto pp = list.param(*f.p, false, false);
    pp.Prefetch = true;
    const auto main = std::this_thread::get_id();
    std::vector<bool> offMain;
    auto get = pp.GetPageCB;
    pp.GetPageCB = [&](int page, int perPage) {
      offMain.push_back(std::this_thread::get_id() != main);
      return get(page, perPage);
    };
    auto display = pp.DisplayCB;
    int shown = 0;
    pp.DisplayCB = [&](const std::vector<Item>& items, bool v, TabWriter& w) -> Error {
      if (++shown == c.failDisplayOnPage) return Error("display failed");
      // The page before went out whole before this one is written.
      if (shown > 1) {
        EXPECT_NE(f.table.str().find(fmt::format("item-{}\n", (shown - 1) * 50)), std::string::npos);
      }
      return display(items, v, w);
    };
    Error e = f.p->InteractivelyPrintPages(pp, false);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(list.fetches, c.fetches);
    for (size_t i = 1; i < offMain.size(); ++i) EXPECT_TRUE(offMain[i]) << "page " << i + 1 << " was asked ahead";
    std::string out = f.out();
    if (c.lastRowShown > 0) {
      EXPECT_NE(out.find(fmt::format("{} \t item-{}\n", c.lastRowShown, c.lastRowShown)), std::string::npos);
    }
    EXPECT_EQ(out.find(fmt::format("item-{}\n", c.lastRowShown + 1)), std::string::npos);
  }
}

TEST(Pager, RawModeOffATerminal) {
  Fixture f(true);
  FakeList list;
  list.total = 3;
  EXPECT_FALSE(f.p->InteractivelyPrintPages(list.param(*f.p, false, false), false));
  EXPECT_EQ(f.out(), "[{\"id\":1},{\"id\":2},{\"id\":3}]\n");
}

TEST(Pager, PageSizeFromTheTerminalHeight) {
  // The rows come from the terminal; the arithmetic is checked on a pseudo-terminal in
  // pager_pty_test.cpp. In no-pager mode no terminal is asked.
  Fixture f(false, true, true);
  EXPECT_EQ(f.p->pageSize(true, 15, false).value(), 50);
}

TEST(UpdateLines, ErasedRowsArithmetic) {
  EXPECT_EQ(linesToErase({1, 200, 1}, 80), 5);
  EXPECT_EQ(linesToErase({80, 81, 160, 0}, 80), 1 + 2 + 2 + 1);
  EXPECT_EQ(linesToErase({150, 151}, 0), 1 + 2) << "an unknown width counts as 150";
  EXPECT_EQ(linesToErase({}, 80), 0);
}

TEST(UpdateLines, OffATerminalNothingIsErasedNorColoured) {
  Fixture f(true);  // raw mode does not change the updater
  f.p->InteractivelyUpdateLines({"one", "two"}, {"GREEN"});
  f.p->InteractivelyUpdateLines({"three"}, {});
  EXPECT_EQ(f.direct.str(), "one\ntwo\nthree\n");
  EXPECT_EQ(f.table.str(), "");
}

}  // namespace
}  // namespace vn::printer
