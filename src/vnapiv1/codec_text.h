// The record codec's own text reader and writer, for codec_impl.h: records are read straight from
// the reply text and written straight to text, without a JSON tree in between.
//
// The reader walks the text with simdjson's on-demand parser (kept inside codec_text.cpp). It
// accepts only what the tree reader (vn::parseJson) reads the same way: any text it cannot vouch
// for (invalid UTF-8, nesting past kMaxJsonDepth, a syntax error, a number the tree reader would
// store otherwise, a duplicate key...) makes it throw NeedsTreePath, and the caller decodes that
// text through the tree instead. Every value is checked, read or not, so that a text the tree
// reader refuses is never half-accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/uuid.h"

namespace vn::vnapiv1::detail {

// Thrown while reading a text that must go through the tree reader; caught by readDocument.
struct NeedsTreePath {};

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as the tree reader stores it: a negative integer as Int, any other integer as Uint,
// an integer beyond 64 bits or a number with a fraction or exponent as Float.
struct JsonNumber {
  enum Type : std::uint8_t { Int, Uint, Float } type = Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;

  double asDouble() const { return type == Int ? static_cast<double>(i) : type == Uint ? static_cast<double>(u) : d; }
  std::string text() const;  // as the JSON writer writes it ("7", "1.5", "1e+21")
};

// A cursor on the current value of the text. Reading a value moves past it; a value left unread
// is checked and passed over by the next nextElement, nextField or the end of the text.
class TextReader {
 public:
  struct Impl;
  explicit TextReader(Impl& impl) : impl_(impl) {}

  JsonKind kind();
  // "string", "number 1.5", "array"...: the current value as mismatch messages name it.
  std::string kindText();
  bool boolean();
  JsonNumber number();
  std::string_view string();  // valid until the next call on the reader
  ojson tree();               // the value as vn::parseJson would have built it
  void skip();

  // Iteration of the current array or object: begin, then next until it returns false. Each
  // true makes the element (or the field's value) the current value.
  void beginArray();
  bool nextElement();
  void beginObject();
  bool nextField(std::string_view& key);  // key valid until the next nextField

 private:
  Impl& impl_;
};

// Whether fromJsonText hands a text of this size to the text reader. Once simdjson is open, every
// text; before, only once the texts of the run (this one included) are long enough to pay for
// opening it (with the C++ runtime it brings, about as long as the whole of a short command): a
// few short replies read by the tree reader cost less.
// Any other user of simdjson's parser asks it first: the library is not linked, and the parser
// must not run when it could not be opened.
bool useTextReader(size_t textSize);

// Runs read(reader, arg) on the root value of text. False when the text must take the tree path
// (nothing can be told about what read did to its record then); true once the whole text was read.
bool readDocument(std::string_view text, void (*read)(TextReader&, void*), void* arg);

// Where a record's text goes: out, in the file form when pretty, level being the nesting of the
// value being written.
struct TextWriter {
  std::string& out;
  bool pretty = false;
  int level = 0;
};

// Keys that an embedding record leaves out of its embedded record (a chain, innermost first).
struct HiddenKey {
  const char* key;
  const HiddenKey* outer;
};

// The members of one object under construction.
struct MemberWriter {
  TextWriter& w;
  bool any = false;
  const HiddenKey* hidden = nullptr;

  bool isHidden(std::string_view key) const {
    for (auto h = hidden; h; h = h->outer)
      if (key == h->key) return true;
    return false;
  }
  // Writes the separator, the indentation and the key; the value follows.
  void key(std::string_view k) {
    if (any) w.out += ',';
    any = true;
    if (w.pretty) {
      w.out += '\n';
      w.out.append(static_cast<size_t>(w.level + 1), '\t');
    }
    appendKey(w.out, k);
    w.out += w.pretty ? ": " : ":";
  }
  // The same from the member's text made ready, `,"key":`.
  void member(std::string_view text) {
    if (!w.pretty) {
      w.out.append(any ? text : text.substr(1));
    } else {
      if (any) w.out += ',';
      w.out += '\n';
      w.out.append(static_cast<size_t>(w.level + 1), '\t');
      w.out.append(text.substr(1));
      w.out += ' ';
    }
    any = true;
  }
  static void appendKey(std::string& out, std::string_view k);
};

// Closes an array or object whose opening bracket was written; any: it has members.
inline void closeContainer(TextWriter& w, bool any, char close) {
  if (any && w.pretty) {
    w.out += '\n';
    w.out.append(static_cast<size_t>(w.level), '\t');
  }
  w.out += close;
}

void appendUuidText(std::string& out, const UUID& u);  // quoted
void appendInteger(std::string& out, std::int64_t v);

}  // namespace vn::vnapiv1::detail
