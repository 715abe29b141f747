#include "printer/tabwriter.h"

#include <iostream>

#include "core/safetext.h"
#include "utils/text.h"

namespace vn::printer {

namespace {

constexpr size_t kTabWidth = 8;
constexpr char kKeepWhole = '\xff';

}  // namespace

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += utils::decodeRune(s, i).len) ++n;
  return n;
}

std::string cellText(std::string_view s) {
  if (s.find_first_of("\t\n") == std::string_view::npos) return escapeControls(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return escapeControls(out);
}

TabWriter::TabWriter(std::ostream* out) : out_(out ? out : &std::cout) { reset(); }

void TabWriter::append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::updateWidth() {
  cell_.width += runeCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

void TabWriter::endEscape() {
  updateWidth();
  cell_.width -= 2;  // the two 0xFF bytes take no room
  pos_ = buf_.size();
  endChar_ = 0;
}

size_t TabWriter::terminateCell(bool htab) {
  cell_.htab = htab;
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::addLine() { lines_.emplace_back(); }

void TabWriter::reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  endChar_ = 0;
  lines_.clear();
  widths_.clear();
  addLine();
}

void TabWriter::emit(std::string_view s) {
  if (failed_ || s.empty()) return;
  out_->write(s.data(), static_cast<std::streamsize>(s.size()));
  if (!*out_) failed_ = true;
}

void TabWriter::writePadding(size_t textw, size_t cellw) {
  // Tabs are assumed 8 wide: the cell is filled up to its column width rounded up to a
  // multiple of 8, with as many tabs as that takes (none when the text already reaches it).
  cellw = (cellw + kTabWidth - 1) / kTabWidth * kTabWidth;
  size_t n = cellw - textw;
  size_t tabs = (n + kTabWidth - 1) / kTabWidth;
  if (tabs > 0) emit(std::string(tabs, '\t'));
}

size_t TabWriter::writeLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        emit(std::string_view(buf_).substr(pos, c.size));
        pos += c.size;
      }
      if (j < widths_.size()) writePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      // The line still being filled: what it holds so far goes out as it is.
      emit(std::string_view(buf_).substr(pos, cell_.size));
      pos += cell_.size;
    } else {
      emit("\n");
    }
  }
  return pos;
}

size_t TabWriter::format(size_t pos, size_t line0, size_t line1) {
  size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    // The last cell of a line is the text before its end and belongs to no column.
    if (column + 1 >= lines_[cur].size()) continue;

    pos = writeLines(pos, line0, cur);
    line0 = cur;

    // The block: the following lines that also have a cell in this column.
    size_t width = 0;
    for (; cur < line1; ++cur) {
      const auto& line = lines_[cur];
      if (column + 1 >= line.size()) break;
      if (line[column].width > width) width = line[column].width;
    }

    // Columns to the right are formatted knowing the widths of this one and those to its left.
    widths_.push_back(width);
    pos = format(pos, line0, cur);
    widths_.pop_back();
    line0 = cur;
    // The loop's step passes over the line that ended the block: it has no cell in this column.
  }
  return writeLines(pos, line0, line1);
}

Error TabWriter::flushLocked() {
  if (cell_.size > 0) {
    if (endChar_ != 0) endEscape();  // an unfinished kept-whole section ends here
    terminateCell(false);
  }
  format(0, 0, lines_.size());
  reset();
  if (!failed_) {
    out_->flush();
    if (!*out_) failed_ = true;
  }
  if (failed_) {
    failed_ = false;
    return Error("write error on the output stream");
  }
  return {};
}

PrintStatus TabWriter::flush() {
  std::lock_guard lock(mu_);
  return flushLocked();
}

PrintStatus TabWriter::write(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!hasControls(text)) return writeLocked(text);
  return writeLocked(escapeControls(text));
}

PrintStatus TabWriter::writeControl(std::string_view sequence) {
  std::lock_guard lock(mu_);
  return writeLocked(sequence);
}

namespace {

// No cell or line separator, no 0xFF and no control character: a text write() would buffer as
// one cell and write unchanged.
bool plainCell(std::string_view s) {
  if (printableAscii(s)) return true;
  bool ascii = true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == 0xff) return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || !hasControls(s);
}

}  // namespace

PrintStatus TabWriter::writeLine(std::string_view line) {
  std::lock_guard lock(mu_);
  bool idle = buf_.empty() && cell_.size == 0 && endChar_ == 0 && lines_.size() == 1 && lines_.front().empty();
  if (idle && plainCell(line)) {
    emit(line);
    emit("\n");
    return flushLocked();  // as write() does after a line of one cell
  }
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  if (!hasControls(text)) return writeLocked(text);
  return writeLocked(escapeControls(text));
}

Error TabWriter::writeLocked(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (endChar_ == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          append(text.substr(n, i - n));
          updateWidth();
          n = i + 1;
          size_t ncells = terminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            addLine();
            // A line of one cell cannot change the width of any column: what is buffered
            // can go out.
            if (ch == '\f' || ncells == 1) {
              if (Error e = flushLocked()) return e;
            }
          }
          break;
        }
        case kKeepWhole:
          append(text.substr(n, i - n));
          updateWidth();
          n = i;
          endChar_ = kKeepWhole;
          break;
        default:
          break;
      }
    } else if (ch == endChar_) {
      append(text.substr(n, i + 1 - n));
      n = i + 1;
      endEscape();
    }
  }
  append(text.substr(n));
  return {};
}

}  // namespace vn::printer
