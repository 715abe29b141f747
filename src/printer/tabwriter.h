// The elastic tab-stop column writer behind every table and labelled block.
//
// Text is cut into cells: a cell ends with a TAB (or a vertical tab, which ends a cell that is
// not padded), a line ends with a newline (or a form feed, which also forces a flush). The cells
// at the same position of consecutive lines that all have a cell there form a column block;
// the block is as wide as its widest cell, counted in characters (each byte that is not valid
// UTF-8 counts as one, escape sequences count like any other text). Every cell but the last of
// its line is written followed by TABs up to the block width rounded up to a multiple of 8: a
// cell as wide as a multiple of 8 that is the widest of its block gets no TAB at all, and an
// empty column of empty cells vanishes. Text between two 0xFF bytes is kept whole (its TABs and
// newlines do not end cells) and counts without the two 0xFF bytes.
//
// Nothing is written while a column can still grow: the buffer goes out when a line made of a
// single cell (no TAB) ends, on a form feed and on flush(). flush() also writes a pending
// partial line; its last cell is written as it stands, without padding.
//
// What write() is given may come from the factory: its control characters other than TAB and
// line feed (C0, DEL, C1) come out as visible "\xHH" (escapeControls), so that a name can
// neither drive the terminal nor end a line or a cell early; the program's own terminal
// sequences (colours) go through writeControl, which passes them as they are.
//
// The writer is safe to use from several threads; each write() and flush() is atomic.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "printer/goprint.h"

namespace vn::printer {

class TabWriter {
 public:
  // Writes to out, or to standard output when out is null.
  explicit TabWriter(std::ostream* out = nullptr);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  // The only errors are those of the output stream.
  PrintStatus write(std::string_view text);
  // A terminal sequence of the program's own, written unescaped (it counts in the cell's width
  // like any text).
  PrintStatus writeControl(std::string_view sequence);
  // Writes line and a newline exactly as write() would. A line that holds no TAB, vertical tab,
  // form feed, newline, 0xFF or control character, met with nothing buffered, is one cell that
  // can only go out as it is: it is then written straight through, without the cell scan (the
  // raw JSON line of a page of a long list).
  PrintStatus writeLine(std::string_view line);
  PrintStatus flush();

  // The print family's operand rules (goprint.h) and fmt formatting.
  template <typename... A>
  PrintStatus print(const A&... a) {
    return write(sprint(a...));
  }
  template <typename... A>
  PrintStatus println(const A&... a) {
    return write(sprintln(a...));
  }
  template <typename... A>
  PrintStatus printf(fmt::format_string<A...> f, A&&... a) {
    return write(fmt::format(f, std::forward<A>(a)...));
  }

  std::ostream& output() const { return *out_; }

 private:
  struct Cell {
    size_t size = 0;   // bytes
    size_t width = 0;  // characters
    bool htab = false;
  };

  Error writeLocked(std::string_view text);
  void append(std::string_view text);
  void updateWidth();
  void endEscape();
  size_t terminateCell(bool htab);
  void addLine();
  void reset();
  Error flushLocked();
  size_t format(size_t pos, size_t line0, size_t line1);
  size_t writeLines(size_t pos, size_t line0, size_t line1);
  void writePadding(size_t textw, size_t cellw);
  void emit(std::string_view s);

  std::mutex mu_;
  std::ostream* out_;
  bool failed_ = false;  // the output stream refused a write during the current operation

  std::string buf_;   // text of the cells not yet written
  size_t pos_ = 0;    // start of the text whose width is not yet counted
  Cell cell_;         // cell being filled
  char endChar_ = 0;  // 0xFF inside a kept-whole section, else 0
  std::vector<std::vector<Cell>> lines_;
  std::vector<size_t> widths_;  // widths of the enclosing column blocks while formatting
};

// Number of characters of s: every valid UTF-8 sequence counts one, every other byte one.
size_t runeCount(std::string_view s);

// A factory text that must keep to its cell or its line (a name, a title, a field): TAB and
// line feed shown as "\t" and "\n", every other control character as write() shows it.
std::string cellText(std::string_view s);

}  // namespace vn::printer
