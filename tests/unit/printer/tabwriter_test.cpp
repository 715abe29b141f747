// The column writer against expected bytes. The expectations follow the alignment rules by
// hand: column width W = widest cell of the block in characters, each cell but the last of its
// line padded with ceil((ceil(W/8)*8 - width)/8) TABs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer/goprint.h"
#include "printer/tabwriter.h"

namespace vn::printer {
namespace {

struct TableCase {
  const char* name;
  std::vector<std::string> writes;  // flush() after the last one
  std::string expected;
  bool own = false;  // the program's own sequences, written with writeControl
};

std::string runWrites(const std::vector<std::string>& writes, bool byteByByte, bool own = false) {
  std::ostringstream out;
  TabWriter w(&out);
  auto put = [&](std::string_view s) { return own ? w.writeControl(s) : w.write(s); };
  for (const auto& s : writes) {
    if (byteByByte) {
      for (char c : s) EXPECT_FALSE(put(std::string_view(&c, 1)));
    } else {
      EXPECT_FALSE(put(s));
    }
  }
  EXPECT_FALSE(w.flush());
  return out.str();
}

TEST(TabWriter, TableOfCases) {
  const std::vector<TableCase> cases = {
      {"single row", {"a\tb\n"}, "a\tb\n"},
      {"width 8 cell gets no tab",
       {"ID\t Name\n", "1234abcd\t proj-one\n", "x\t y\n"},
       "ID\t Name\n1234abcd proj-one\nx\t y\n"},
      {"width 16 cell gets no tab, width 3 gets two",
       {"0123456789abcdef\ta\n", "abc\tb\n"},
       "0123456789abcdefa\nabc\t\tb\n"},
      {"width 9 column rounds up to 16", {"123456789\t a\n", "b\t c\n"}, "123456789\t a\nb\t\t c\n"},
      {"labelled block", {"Name:\t proj\n", "Description:\t text\n"}, "Name:\t\t proj\nDescription:\t text\n"},
      {"multi-byte characters count once",
       {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\tx\n", "abcdefgh\ty\n"},
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\tx\nabcdefghy\n"},
      {"wide characters count once",
       {"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\tx\n", "a\ty\n"},
       "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672cx\na\ty\n"},
      {"invalid UTF-8 bytes count one each",
       {"\xe2\x82\xe2\x82\xe2\x82\xe2\x82\tx\n", "a\ty\n"},
       "\xe2\x82\xe2\x82\xe2\x82\xe2\x82x\na\ty\n"},
      // ESC [ 0 0 3 2 m is 7 characters: the coloured cell is 7 + 2 + 7 = 16 wide.
      {"colour escapes count as text",
       {"\x1b[0032mOK\x1b[0000m\tx\n", "abc\ty\n"},
       "\x1b[0032mOK\x1b[0000mx\nabc\t\ty\n",
       true},
      // Written text may come from the factory: its controls are shown, and measured as shown.
      {"controls of written text are shown escaped",
       {"\x1b[2Jname\tx\n", "a\vb\fc\rd\n"},
       "\\x1b[2Jname\tx\na\\x0bb\\x0cc\\x0dd\n"},
      {"nested columns", {"a\tb\tc\n", "aa\tbbbbbbbbb\tc\n", "x\ty\n"}, "a\tb\t\tc\naa\tbbbbbbbbb\tc\nx\ty\n"},
      {"empty column vanishes", {"\tx\n", "\ty\n"}, "x\ny\n"},
      {"empty cell in a used column", {"\tx\n", "abc\ty\n"}, "\tx\nabc\ty\n"},
      {"cell ended by a tab before the newline", {"a\t\n", "bb\t\n"}, "a\t\nbb\t\n"},
      {"line without tab ends the block", {"a\tb\n", "plain\n", "longer-cell\tc\n"}, "a\tb\nplain\nlonger-cell\tc\n"},
      {"flush in mid-line keeps the last cell bare", {"Requesting the import...\t"}, "Requesting the import..."},
      {"flush in mid-line with a partial cell", {"a\tbb\n", "ccc\tdd"}, "a\tbb\nccc\tdd"},
      {"two pages written separately form one table",
       {"Name\t Val\n", "short\t a\n", "longer-name\t b\n"},
       "Name\t\t Val\nshort\t\t a\nlonger-name\t b\n"},
      {"text between 0xFF bytes is kept whole",
       {"\xff\t\xff"
        "a\tb\n",
        "c\td\n"},
       "\xff\t\xff"
       "a\tb\nc\td\n"},
      {"vertical tab ends a cell as a tab does", {"a\vb\tc\n", "dd\tee\tf\n"}, "a\tb\tc\ndd\tee\tf\n", true},
      {"form feed flushes", {"a\tb\f", "cccccccccc\td\n"}, "a\tb\ncccccccccc\td\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runWrites(c.writes, false, c.own), c.expected) << c.name;
    EXPECT_EQ(runWrites(c.writes, true, c.own), c.expected) << c.name << " (byte by byte)";
  }
}

TEST(TabWriter, WritesOutOnlyWhenALineWithoutTabEnds) {
  std::ostringstream out;
  TabWriter w(&out);
  w.write("ID\t Name\n");
  w.write("1\t one\n");
  EXPECT_EQ(out.str(), "") << "a column can still grow";
  w.write("Requesting...\t");
  EXPECT_EQ(out.str(), "");
  w.write("[OK]\n");
  EXPECT_EQ(out.str(), "") << "the step line has a tab: still in the block";
  w.write("done\n");
  EXPECT_EQ(out.str(), "ID\t\t Name\n1\t\t one\nRequesting...\t[OK]\ndone\n");
  w.write("partial");
  EXPECT_EQ(out.str(), "ID\t\t Name\n1\t\t one\nRequesting...\t[OK]\ndone\n");
  w.flush();
  EXPECT_EQ(out.str(), "ID\t\t Name\n1\t\t one\nRequesting...\t[OK]\ndone\npartial");
}

TEST(TabWriter, WriteLineIsWriteOfTheLineAndANewline) {
  // Whatever is buffered and whatever the line holds, writeLine gives the bytes of write(line +
  // "\n"), and as early (before the flush).
  const std::string page(300, 'x');
  struct Case {
    const char* name;
    std::string before;
    std::string line;
  } cases[] = {
      {"plain, nothing buffered", "", "{\"a\":\"" + page + "\"}"},
      {"UTF-8", "", "{\"name\":\"\xc3\xa9t\xc3\xa9 " + page + "\"}"},
      {"C1", "", page + "\xc2\x9b" + page},
      {"DEL", "", page + "\x7f"},
      {"C0", "", "\x01" + page},
      {"stray byte", "", page + "\x9b"},
      {"TAB", "", page + "\t" + page},
      {"kept whole", "", "\xff" + page + "\xff"},
      {"a column block pending", "ID\t Name\n1\t one\n", "{\"a\":1}"},
      {"a partial line pending", "Deleting...\t", "{\"a\":1}"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream want, got;
    TabWriter a(&want), b(&got);
    a.write(c.before);
    b.write(c.before);
    EXPECT_FALSE(a.write(c.line + "\n")) << c.name;
    EXPECT_FALSE(b.writeLine(c.line)) << c.name;
    EXPECT_EQ(got.str(), want.str()) << c.name;
    a.flush();
    b.flush();
    EXPECT_EQ(got.str(), want.str()) << c.name;
  }
}

TEST(TabWriter, StepLineAfterFlushShowsWithoutTab) {
  // What a step line looks like when a flush comes between the step and its result.
  std::ostringstream out;
  TabWriter w(&out);
  w.write("Deleting the eventual cookie file...\t");
  w.flush();
  EXPECT_EQ(out.str(), "Deleting the eventual cookie file...");
  w.write("[OK]\n");
  EXPECT_EQ(out.str(), "Deleting the eventual cookie file...[OK]\n");
}

TEST(TabWriter, PrintFamilyOperandRules) {
  std::ostringstream out;
  TabWriter w(&out);
  w.println("ab", "\t", "cd");
  w.println("abcdefghij", "\t", 42);
  w.flush();
  // Display lines: values separated by single blanks, the tab being one of the values.
  EXPECT_EQ(out.str(), "ab \t\t cd\nabcdefghij \t 42\n");
}

TEST(TabWriter, ReportsOutputFailure) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  TabWriter w(&out);
  EXPECT_FALSE(w.write("buffered\t"));
  EXPECT_TRUE(w.flush());
  EXPECT_TRUE(w.write("a line\n"));
}

TEST(TabWriter, FlushFromAnotherThreadLosesNothing) {
  // The shut-down routine may flush on the signal thread while the command still writes.
  std::ostringstream out;
  TabWriter w(&out);
  std::thread flusher([&] {
    for (int i = 0; i < 2000; ++i) w.flush();
  });
  for (int i = 0; i < 2000; ++i) w.write(fmt::format("row-{}\t x\n", i));
  flusher.join();
  w.flush();
  std::string s = out.str();
  size_t at = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string row = fmt::format("row-{}", i);
    at = s.find(row, at);
    ASSERT_NE(at, std::string::npos) << i;
    at += row.size();
    // row-1000 and up are 8 wide: the widest of their block takes no tab.
    EXPECT_TRUE(s[at] == '\t' || s.compare(at, 3, " x\n") == 0) << i;
  }
}

TEST(GoPrint, OperandRules) {
  EXPECT_EQ(sprint("a", 1, 2, "b", true, false), "a1 2btrue false");
  EXPECT_EQ(sprintln("a", 1, 2, "b", true), "a 1 2 b true\n");
  EXPECT_EQ(sprintln(), "\n");
  EXPECT_EQ(sprint(std::string("x"), std::string_view("y")), "xy");
  EXPECT_EQ(sprint(Error("boom"), 3), "boom 3");
  EXPECT_EQ(sprint(std::vector<std::string>{"a", "b"}), "[a b]");
}

TEST(GoPrint, FloatForms) {
  struct {
    double v;
    const char* want;
  } cases[] = {
      {3.5, "3.5"},       {100.0, "100"},     {123456.0, "123456"}, {1e6, "1e+06"}, {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.25, "-2.25"},     {0.0, "0"},     {1e21, "1e+21"},
  };
  for (const auto& c : cases) EXPECT_EQ(sprint(c.v), c.want) << c.want;
  EXPECT_EQ(sprint(0.1f), "0.1");
}

}  // namespace
}  // namespace vn::printer
